"""The installer and the whole update road under Wine, with the real program (beside the
WebView2 test double), real installers built by the installer target and real signatures.

In a copy of the test prefix whose trusted roots hold the test root: version A is installed
silently; a failed update leaves it as it was; installers of another publisher and an altered
one are never started while A keeps running; then the site offers B, A downloads, verifies
and starts it, B's installer replaces A and starts B; at last the uninstaller removes it all
but the user's data. Besides: a failed folder swap, the wizard answered as a user would, and
what the install and the uninstall wizards show, read from their windows.
"""

import getpass
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import DemoSite, wait_until  # noqa: E402

A, B = "1.1.0", "1.2.0"
RUNTIME_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PlivoraDesktop"
ROAD = os.environ.get("PLIVORA_ROAD_DIR", "")
WINDOW_TIMEOUT = 60


def windows_path(path: str) -> str:
    return "Z:" + os.path.abspath(path).replace("/", "\\")


APP_USER_MODEL_ID = (bytes.fromhex("55284c9f799f394ba8d0e1d42de1d5f3"), 5)


def read_shortcut(path: str) -> dict:
    """The start-in folder and the string properties of a .lnk file, read from its bytes
    (the Shell Link Binary File Format), not through the shell that wrote it."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x2:  # HasLinkInfo
        at += struct.unpack_from("<I", data, at)[0]
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative_path"), (0x10, "working_dir"),
                      (0x20, "arguments"), (0x40, "icon_location")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            size = count * (2 if unicode else 1)
            raw = data[at + 2:at + 2 + size]
            # Wine counts a terminating NUL, which the format does not have.
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            at += 2 + size
    properties = {}
    while at + 8 <= len(data):
        size, signature = struct.unpack_from("<II", data, at)
        if size < 8:
            break
        if signature == 0xA0000009:  # PropertyStoreDataBlock
            storage = at + 8
            while storage + 24 <= at + size:
                storage_size = struct.unpack_from("<I", data, storage)[0]
                if storage_size == 0:
                    break
                fmtid = data[storage + 8:storage + 24]
                value = storage + 24
                while value + 4 <= storage + storage_size:
                    value_size = struct.unpack_from("<I", data, value)[0]
                    if value_size == 0:
                        break
                    pid, vtype = struct.unpack_from("<IxH", data, value + 4)
                    if vtype == 0x1F:  # VT_LPWSTR
                        length = struct.unpack_from("<I", data, value + 13)[0]
                        text = data[value + 17:value + 17 + 2 * length].decode("utf-16-le")
                        properties[(fmtid, pid)] = text.rstrip("\0")
                    value += value_size
                storage += storage_size
        at += size
    strings["properties"] = properties
    return strings


class Prefix:
    """A copy of the test prefix with its own wineserver, in the build tree (a run that
    was killed leaves it there, and the next run replaces it); removed at the end."""

    def __init__(self, source: str, copy: str):
        self.dir = copy
        if os.path.exists(copy):
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=copy),
                           check=False)
            shutil.rmtree(copy)
        subprocess.run(["cp", "-a", source, self.dir], check=True)
        self.env = dict(os.environ, WINEPREFIX=self.dir, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d")
        self.env.pop("DESKTOP_APP_VERSION", None)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        # One throwaway program, so that Wine's background services are up before the
        # programs under test start (and never hold this script's output open).
        subprocess.run(["setsid", "wine", "cmd", "/c", "exit"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        user = os.listdir(os.path.join(self.dir, "drive_c", "users"))
        self.user = getpass.getuser() if getpass.getuser() in user else \
            next(u for u in user if u.lower() != "public")
        home = os.path.join(self.dir, "drive_c", "users", self.user)
        # A new prefix links the desktop to the Unix home: a folder of its own here.
        self.desktop = os.path.join(home, "Desktop")
        if os.path.islink(self.desktop):
            os.remove(self.desktop)
        os.makedirs(self.desktop, exist_ok=True)
        self.desktop_shortcut = os.path.join(self.desktop, "Plivora Desktop.lnk")
        self.temp = os.path.join(home, "Temp")
        self.appdata = os.path.join(home, "AppData", "Roaming")
        self.install_dir = os.path.join(home, "AppData", "Local", "Programs", "Plivora Desktop")
        self.install_dir_win = r"C:\users\%s\AppData\Local\Programs\Plivora Desktop" % self.user
        self.exe_win = self.install_dir_win + r"\PlivoraDesktop.exe"
        self.shortcut = os.path.join(self.appdata, "Microsoft", "Windows", "Start Menu",
                                     "Programs", "Plivora Desktop.lnk")
        self.state_dir = os.path.join(self.appdata, "PlivoraDesktop")
        self.state_dir_win = r"C:\users\%s\AppData\Roaming\PlivoraDesktop" % self.user

    def run(self, *command, timeout=120, env=None) -> subprocess.CompletedProcess:
        # Output through a file, not a pipe: a program the installer starts inherits it
        # and would hold a pipe open for as long as it runs.
        with tempfile.TemporaryFile() as out:
            done = subprocess.run(["wine"] + list(command), env=dict(self.env, **(env or {})),
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL, timeout=timeout)
            out.seek(0)
            done.stdout = out.read()
        return done

    def start(self, *command, env=None, output=None) -> subprocess.Popen:
        out = open(output, "ab") if output else subprocess.DEVNULL
        try:
            return subprocess.Popen(["wine"] + list(command), env=dict(self.env, **(env or {})),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        finally:
            if output:
                out.close()

    def command_line(self, line: str, timeout=120) -> subprocess.CompletedProcess:
        """Runs a command line exactly as written (as a script would), waiting for the
        program even when it has a window, and gives its exit code."""
        script = os.path.join(self.temp, "command-line.cmd")
        with open(script, "w", newline="\r\n") as f:
            f.write("@%s\nexit /b %%ERRORLEVEL%%\n" % line)
        return self.run("cmd", "/c", r"C:\users\%s\Temp\command-line.cmd" % self.user,
                        timeout=timeout)

    def registry(self, key: str) -> dict:
        """The values of a key as {name: text}, or None when the key is missing."""
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def running_copies(self) -> str:
        """What the installer's helper reports running from the install folder ("" if none)."""
        result = self.run(os.environ["PLIVORA_SETUP_HELPER"], "running", self.install_dir_win)
        return result.stdout.decode("utf-8", "replace").strip() if result.returncode == 3 else ""

    def close_copies(self):
        self.run(os.environ["PLIVORA_SETUP_HELPER"], "close", self.install_dir_win, "0")

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def read(path: str, mode: str = "r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


class UpdateRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(os.environ["PLIVORA_WINE_PREFIX"], os.path.join(ROAD, "prefix"))
        trusted = cls.prefix.run(os.environ["PLIVORA_TRUST_ROOT_EXE"],
                                 windows_path(os.environ["PLIVORA_TRUSTED_ROOT_DER"]))
        assert trusted.returncode == 0, "the test root could not be trusted"
        cls.double_log = os.path.join(cls.prefix.dir, "webview2-double.log")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def setup_file(self, name: str) -> str:
        return windows_path(os.path.join(ROAD, name))

    def start_program(self) -> subprocess.Popen:
        return self.prefix.start(self.prefix.exe_win,
                                 env={"PLIVORA_WEBVIEW2_DOUBLE_LOG": windows_path(self.double_log)},
                                 output=os.path.join(ROAD, "program-output.txt"))

    def wait_for_request(self, site, predicate, program=None, what="a request"):
        """The first request that matches; fails at once, saying why, when the program ends."""
        deadline = time.monotonic() + WINDOW_TIMEOUT
        while True:
            found = [r for r in site.requests if predicate(r)]
            if found:
                return found[0]
            ended = program is not None and program.poll() is not None
            if ended or time.monotonic() > deadline:
                log = (read(self.double_log) or "").splitlines()[-8:]
                self.fail("%s: %s; requests seen: %s; last lines of the double's log: %s"
                          % (what, "the program ended with %s" % program.returncode if ended
                             else "timed out", [(r.path, r.headers.get("user-agent"))
                                                for r in site.requests][-5:], log))
            time.sleep(0.05)

    def installed_version(self):
        return read(os.path.join(self.prefix.install_dir, "desktop_app_version.txt"))

    def offer(self, site, installer: str, body: bytes):
        path = "/downloads/" + installer
        site.version_body = {"version": B, "download_url": path}
        site.set_route(path, body=body, content_type="application/octet-stream")
        return path

    def installers_in_temp(self):
        return [n for n in os.listdir(self.prefix.temp) if n.startswith("Plivora-Setup-")]

    def test_install_update_and_uninstall(self):
        p = self.prefix
        # 1. A silent install, with a log path holding spaces (one quoted argument) in a
        #    folder that does not exist yet, and a switch the installer does not know.
        log_win = r"C:\users\%s\Temp\setup logs\install A.txt" % p.user
        installed = p.run(self.setup_file("Setup-%s.exe" % A), "/VERYSILENT", "/SUPPRESSMSGBOXES",
                          "/NORESTART", "/UNKNOWN-SWITCH", "/LOG=" + log_win)
        self.assertEqual(installed.returncode, 0)
        log = read(os.path.join(p.temp, "setup logs", "install A.txt"))
        self.assertIn("Setup finished.", log or "")
        self.assertIn("Ignored switches: [/UNKNOWN-SWITCH]", log)
        self.assertNotIn("WebView2 Runtime is missing", log)  # the double answers
        self.assertEqual(sorted(os.listdir(p.install_dir)),
                         ["PlivoraDesktop.exe", "Uninstall.exe", "WebView2Loader.dll",
                          "desktop_app_version.txt"])
        self.assertEqual(self.installed_version(), A)
        # The shortcut carries the program's application ID and starts it in its state
        # folder, not in the install folder (which a started program would hold) nor Temp.
        shortcut = read_shortcut(p.shortcut)
        self.assertEqual(shortcut["properties"].get(APP_USER_MODEL_ID), "Plivora.Desktop")
        self.assertEqual(shortcut["working_dir"].lower(), p.state_dir_win.lower())
        self.assertFalse(os.path.exists(p.desktop_shortcut))  # a silent install adds none
        entry = p.registry(UNINSTALL_KEY)
        self.assertEqual(entry["DisplayName"], "Plivora Desktop")
        self.assertEqual(entry["DisplayVersion"], A)
        self.assertEqual(entry["Publisher"], os.environ["PLIVORA_TEST_PUBLISHER"])
        self.assertEqual(entry["DisplayIcon"], p.exe_win + ",0")
        self.assertEqual(entry["QuietUninstallString"],
                         '"%s\\Uninstall.exe" /S _?=%s' % (p.install_dir_win, p.install_dir_win))
        # The space the Apps list shows: the installed files in KB (a figure in bytes,
        # MB or 0 would be wrong), within a KB for each file's rounding.
        files = [os.path.join(p.install_dir, name) for name in os.listdir(p.install_dir)]
        kb = sum(os.path.getsize(f) for f in files) / 1024
        self.assertLessEqual(abs(int(entry["EstimatedSize"], 16) - kb), len(files), entry)

        # The user's data, which nothing below may touch.
        os.makedirs(p.state_dir, exist_ok=True)
        notes = os.path.join(p.state_dir, "notes.txt")
        with open(notes, "w") as f:
            f.write("mine")

        # A failed update (its new files cannot be written) leaves A as it was.
        blocker = p.install_dir + ".new"
        with open(blocker, "w") as f:
            f.write("in the way")
        failed = p.run(self.setup_file("Setup-%s.exe" % B), "/VERYSILENT", "/SUPPRESSMSGBOXES")
        os.remove(blocker)
        self.assertNotEqual(failed.returncode, 0)
        self.assertEqual(self.installed_version(), A)
        self.assertEqual(p.registry(UNINSTALL_KEY)["DisplayVersion"], A)

        with DemoSite(harness.PRIMARY_PORT) as site:
            # An installer of another publisher and an altered one are fetched, refused,
            # deleted and never started; A keeps running.
            with open(os.path.join(ROAD, "Setup-%s.exe" % B), "rb") as f:
                good = f.read()
            altered = bytearray(good)
            altered[len(altered) // 2] ^= 0x55
            with open(os.path.join(ROAD, "Setup-%s-other.exe" % B), "rb") as f:
                other = f.read()
            for label, body in (("another publisher", other), ("altered", bytes(altered))):
                with self.subTest(label):
                    site.clear()
                    path = self.offer(site, "Plivora-Setup-%s.exe" % B, body)
                    program = self.start_program()
                    try:
                        check = self.wait_for_request(
                            site, lambda r: r.path == "/api/desktop_version"
                            and r.headers.get("user-agent", "").endswith("PlivoraDesktop/" + A),
                            program, "A's version check")
                        self.assertEqual(check.headers.get("user-agent"), harness.user_agent(A))
                        self.wait_for_request(site, lambda r: r.path == path, program,
                                              "A's download")
                        wait_until(lambda: not self.installers_in_temp(), 30, 0.1,
                                   "the refused installer to be deleted")
                        self.assertIsNone(program.poll(), "A ended")
                        self.assertIsNone(read(os.path.join(p.state_dir, "update_state.json")))
                        self.assertFalse(os.path.exists(os.path.join(p.temp,
                                                                     "Plivora-Update.log")))
                        self.assertEqual(self.installed_version(), A)
                    finally:
                        p.close_copies()
                        program.wait(30)

            # 2.-3. The site offers B; A downloads, verifies and starts it, shows the notice,
            #       records the attempt and ends with code 0. A desktop shortcut the user
            #       has is kept.
            shutil.copyfile(p.shortcut, p.desktop_shortcut)
            site.clear()
            self.offer(site, "Plivora-Setup-%s.exe" % B, good)
            program = self.start_program()
            self.assertEqual(program.wait(WINDOW_TIMEOUT), 0)
            state = read(os.path.join(p.state_dir, "update_state.json"))
            self.assertRegex(state or "", r'^\{"target_version": "%s", "last_attempt_ts": [0-9]+\}$'
                             % B.replace(".", r"\."))
            notices = [line for line in (read(self.double_log) or "").splitlines()
                       if "ExecuteScript" in line and "update notice" in line]
            self.assertEqual(len(notices), 1, notices)

            # 4.-5. B's installer waits for A, installs over it, logs, starts B; B's requests
            #       carry its version and its check clears the attempt it finds done.
            self.wait_for_request(
                site, lambda r: r.headers.get("user-agent", "").endswith("PlivoraDesktop/" + B),
                what="a request of B")
            wait_until(lambda: read(os.path.join(p.state_dir, "update_state.json")) == "{}",
                       30, 0.1, "B's check to clear the attempt")
            log = read(os.path.join(p.temp, "Plivora-Update.log")) or ""
            for line in ("Updating the installed version %s" % A, "Setup finished.",
                         "Started %s" % p.exe_win):
                self.assertIn(line, log)
            self.assertEqual(self.installed_version(), B)
            self.assertEqual(p.registry(UNINSTALL_KEY)["DisplayVersion"], B)
            kept = read_shortcut(p.desktop_shortcut)
            self.assertEqual(kept["working_dir"].lower(), p.state_dir_win.lower())
            self.assertEqual(kept["properties"].get(APP_USER_MODEL_ID), "Plivora.Desktop")
            self.assertFalse(os.path.exists(p.install_dir + ".old"))
            self.assertFalse(os.path.exists(p.install_dir + ".new"))
            running = p.running_copies().splitlines()
            self.assertEqual(len(running), 1, running)  # B alone
            self.assertEqual(read(notes), "mine")

            # A silent run without /CLOSEAPPLICATIONS leaves a running copy alone and fails;
            # with it the installer waits its while, closes the copy, installs and starts the
            # program it installed (here A again, which then finds nothing newer).
            site.version_body = {"version": A}
            kept = p.run(self.setup_file("Setup-%s.exe" % A), "/VERYSILENT", "/SUPPRESSMSGBOXES")
            self.assertNotEqual(kept.returncode, 0)
            self.assertEqual(self.installed_version(), B)
            self.assertEqual(len(p.running_copies().splitlines()), 1)
            site.clear()
            log_win = r"C:\users\%s\Temp\close.txt" % p.user
            swapped = p.run(self.setup_file("Setup-%s.exe" % A), "/VERYSILENT",
                            "/SUPPRESSMSGBOXES", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS",
                            "/LOG=" + log_win)
            self.assertEqual(swapped.returncode, 0)
            self.assertIn("asking to close", read(os.path.join(p.temp, "close.txt")) or "")
            self.assertEqual(self.installed_version(), A)
            self.wait_for_request(
                site, lambda r: r.headers.get("user-agent", "").endswith("PlivoraDesktop/" + A),
                what="a request of the restarted A")
            self.assertEqual(len(p.running_copies().splitlines()), 1)
            p.close_copies()
            wait_until(lambda: p.running_copies() == "", 30, 0.2, "the program to close")

        # The quiet uninstall string, run as a script runs it, returns once the removal is
        # done (the uninstaller runs in place), with its own exit code: 5 while a copy runs that it may not
        # close, and then 0 once it has closed the copy and removed the program, its
        # shortcuts and its entry; it keeps the user's data and leaves nothing in Temp.
        command = p.registry(UNINSTALL_KEY)["QuietUninstallString"]
        uninstaller = command.split('"')[1]
        leftovers = lambda: sorted(n for n in os.listdir(p.temp) if n.lower().startswith("~nsu"))
        before = leftovers()
        program = self.start_program()
        try:
            wait_until(p.running_copies, 60, 0.2, "the program to run")
            kept = p.command_line(command.replace(" /S ", " /S /NOCLOSEAPPLICATIONS "))
            self.assertEqual(kept.returncode, 5)
            self.assertTrue(os.path.isfile(os.path.join(p.install_dir, "PlivoraDesktop.exe")))
            self.assertEqual(p.command_line(command).returncode, 0)
            # Windows lets the running uninstaller move its own file out of the folder; Wine
            # neither deletes nor moves a running program, so there that file stays.
            self.assertIn(os.listdir(p.install_dir) if os.path.exists(p.install_dir) else [],
                          ([], ["Uninstall.exe"]))
            self.assertIsNone(p.registry(UNINSTALL_KEY))
            self.assertEqual(leftovers(), before)
        finally:
            p.close_copies()
            program.wait(30)
        self.assertFalse(os.path.exists(p.shortcut))
        self.assertFalse(os.path.exists(p.desktop_shortcut))
        self.assertEqual(read(notes), "mine")

        # The product installer, with the real loader and no runtime here: a silent run
        # installs, says where to get the runtime and ends with its own code; the runtime's
        # documented registry key is enough to find it. Its uninstaller removes the user's
        # data when asked to.
        product = windows_path(os.environ["PLIVORA_PRODUCT_SETUP"])
        log_win = r"C:\users\%s\Temp\product.txt" % p.user
        self.assertEqual(p.run(product, "/VERYSILENT", "/SUPPRESSMSGBOXES",
                               "/LOG=" + log_win).returncode, 3)
        log = read(os.path.join(p.temp, "product.txt")) or ""
        self.assertIn("The Microsoft Edge WebView2 Runtime is missing; it is at https://", log)
        self.assertTrue(os.path.isfile(os.path.join(p.install_dir, "PlivoraDesktop.exe")))
        runtime_key = RUNTIME_KEY
        for pv, code in (("0.0.0.0", 3), ("120.0.2210.91", 0)):
            self.assertEqual(p.run("reg", "add", runtime_key, "/v", "pv", "/d", pv,
                                   "/f").returncode, 0)
            self.assertEqual(p.run(product, "/VERYSILENT", "/SUPPRESSMSGBOXES",
                                   "/LOG=" + log_win).returncode, code, pv)
        self.assertIn("WebView2 Runtime 120.0.2210.91 (registry)",
                      read(os.path.join(p.temp, "product.txt")) or "")
        self.assertEqual(p.run(uninstaller, "/S", "/DELETEUSERDATA").returncode, 0)
        wait_until(lambda: not os.path.exists(p.state_dir) and not os.path.exists(p.install_dir),
                   60, 0.2, "the program and the user's data to go")

    def test_without_switches_shows_the_wizard(self):
        wizard = self.prefix.start(windows_path(os.environ["PLIVORA_PRODUCT_SETUP"]))
        try:
            def shown():
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                        "^Plivora Desktop Setup$"], capture_output=True)
                return found.stdout.split()
            wait_until(shown, 60, 0.2, "the setup wizard's window")
            self.assertIsNone(wizard.poll())
        finally:
            wizard.kill()
            wizard.wait(30)


def chattr(flag: str, path: str):
    subprocess.run(["chattr", flag, path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class FolderSwapTest(unittest.TestCase):
    """An update whose folder swap fails reports it and leaves the installed version
    runnable. Wine renames folders that Windows would refuse (files open in them), so the
    folders are made immovable behind the prefix: chattr +i, or +a where setup must still
    write into the folder. Each is set before setup starts, so that nothing depends on
    when the test acts while setup runs."""

    @classmethod
    def setUpClass(cls):
        probe = os.path.join(ROAD, "chattr-probe")
        os.makedirs(probe, exist_ok=True)
        immovable = subprocess.run(["chattr", "+ia", probe], stderr=subprocess.DEVNULL).returncode
        subprocess.run(["chattr", "-ia", probe], stderr=subprocess.DEVNULL)
        os.rmdir(probe)
        if immovable != 0:
            raise unittest.SkipTest("chattr +i and +a need root on a file system that has them")
        # A run that was ended while it held a folder left that folder immovable, and the
        # copy of the prefix could not be replaced.
        copy = os.path.join(ROAD, "prefix-swap")
        for held in glob.glob(os.path.join(copy, "drive_c", "users", "*", "AppData", "Local",
                                           "Programs", "Plivora Desktop*")):
            chattr("-ia", held)
        cls.prefix = Prefix(os.environ["PLIVORA_WINE_PREFIX"], copy)
        cls.double_log = os.path.join(cls.prefix.dir, "webview2-double.log")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def setUp(self):
        self.held = []

    def tearDown(self):
        # An immovable folder left behind would block removing the build tree.
        for path in self.held:
            if os.path.exists(path):
                chattr("-ia", path)

    def hold(self, path: str, flag: str = "+i"):
        chattr(flag, path)
        self.held.append(path)

    def release(self, path: str):
        chattr("-ia", path)

    def setup(self, version: str, log: str) -> subprocess.CompletedProcess:
        return self.prefix.run(windows_path(os.path.join(ROAD, "Setup-%s.exe" % version)),
                               "/VERYSILENT", "/SUPPRESSMSGBOXES",
                               r"/LOG=C:\users\%s\Temp\%s" % (self.prefix.user, log))

    def log(self, name: str) -> str:
        return read(os.path.join(self.prefix.temp, name)) or ""

    def assert_a_installed_and_nothing_beside(self):
        p = self.prefix
        self.assertEqual(read(os.path.join(p.install_dir, "desktop_app_version.txt")), A)
        self.assertTrue(os.path.isfile(os.path.join(p.install_dir, "PlivoraDesktop.exe")))
        self.assertFalse(os.path.exists(p.install_dir + ".old"))

    def test_a_failed_swap_is_reported_and_the_installed_version_stays_runnable(self):
        p = self.prefix
        self.assertEqual(self.setup(A, "a.txt").returncode, 0)

        # The installed folder cannot move (on Windows: a file in it is open).
        self.hold(p.install_dir)
        done = self.setup(B, "b1.txt")
        self.release(p.install_dir)
        log = self.log("b1.txt")
        self.assertEqual(done.returncode, 5, log)
        self.assertIn("is in use", log)
        self.assertNotIn("Installed ", log)
        self.assertIn("Setup failed.", log)
        self.assert_a_installed_and_nothing_beside()
        self.assertFalse(os.path.exists(p.install_dir + ".new"))
        self.assertEqual(p.registry(UNINSTALL_KEY)["DisplayVersion"], A)

        # The installed folder moves aside, but the new one cannot take its place: the
        # installed one is put back. The new folder is append-only (on Windows: a scanner
        # holds a file just written in it): setup writes its files into it but can neither
        # move nor remove it. (Holding the installed folder until the new one was written
        # and then swapping the holds raced setup's 5 s of retries: a test process
        # stalled that long made setup give up on the installed folder instead.)
        os.makedirs(p.install_dir + ".new")
        self.hold(p.install_dir + ".new", "+a")
        done = self.setup(B, "b2.txt")
        log = self.log("b2.txt")
        self.assertEqual(done.returncode, 2, log)
        self.assertIn("Replacing ", log)
        self.assertIn("could not become", log)
        self.assertIn("The installed version is put back", log)
        self.assertNotIn("Installed ", log)
        self.assert_a_installed_and_nothing_beside()
        self.assertEqual(read(os.path.join(p.install_dir + ".new", "desktop_app_version.txt")), B)
        self.assertEqual(p.registry(UNINSTALL_KEY)["DisplayVersion"], A)

        # The put-back version runs.
        self.release(p.install_dir + ".new")
        with DemoSite(harness.PRIMARY_PORT) as site:
            site.version_body = {"version": A}
            program = p.start(p.exe_win, env={"PLIVORA_WEBVIEW2_DOUBLE_LOG":
                                              windows_path(self.double_log)})
            try:
                deadline = time.monotonic() + WINDOW_TIMEOUT
                while not any(r.headers.get("user-agent", "").endswith("PlivoraDesktop/" + A)
                              for r in site.requests):
                    self.assertIsNone(program.poll(), "the put-back version ended")
                    self.assertLess(time.monotonic(), deadline, "no request of the put-back A")
                    time.sleep(0.05)
            finally:
                p.close_copies()
                program.wait(30)

        # The next setup clears what the failed one could not remove, and succeeds.
        self.assertEqual(self.setup(B, "b3.txt").returncode, 0, self.log("b3.txt"))
        self.assertEqual(read(os.path.join(p.install_dir, "desktop_app_version.txt")), B)
        self.assertFalse(os.path.exists(p.install_dir + ".new"))
        self.assertFalse(os.path.exists(p.install_dir + ".old"))


def visible_windows(name: str):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True)
    return found.stdout.split()


def press_return(window: bytes):
    """Return to a window of Wine's, through the X server's input (Wine ignores sent events)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)


class WizardTest(unittest.TestCase):
    """The wizard over a running copy, answered as a user would."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(os.environ["PLIVORA_WINE_PREFIX"], os.path.join(ROAD, "prefix-wizard"))

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def test_a_copy_the_user_agrees_to_close_is_asked_at_once(self):
        p = self.prefix
        setup = windows_path(os.path.join(ROAD, "Setup-%s.exe" % A))
        self.assertEqual(p.run(setup, "/VERYSILENT", "/SUPPRESSMSGBOXES").returncode, 0)
        program = p.start(p.exe_win)
        wizard = None
        try:
            wait_until(p.running_copies, 60, 0.2, "the installed program to run")
            log_win = r"C:\users\%s\Temp\wizard.txt" % p.user
            wizard = p.start(setup, "/LOG=" + log_win)
            log = lambda: read(os.path.join(p.temp, "wizard.txt")) or ""
            # The welcome page's Install, then the question's OK.
            press_return(wait_until(lambda: visible_windows("^Plivora Desktop Setup$"), 60, 0.2,
                                    "the wizard")[0])
            wait_until(lambda: "Message: Plivora Desktop is running" in log(), 60, 0.1, "the question")
            press_return(wait_until(lambda: visible_windows("^Plivora Desktop$"), 30, 0.2,
                                    "the question's box")[0])
            wait_until(lambda: "Closing running copies:" in log(), 60, 0.1, "the copy to close")
            self.assertIn("Closing running copies after 0 ms", log())
            self.assertIn("asking to close", log())
            wait_until(lambda: "Installed " in log(), 60, 0.1, "the install")
            self.assertEqual(p.running_copies(), "")
        finally:
            if wizard is not None:
                wizard.kill()
                wizard.wait(30)
            p.close_copies()
            program.wait(30)

    def test_the_finish_page_does_not_start_the_program_without_the_runtime(self):
        p = self.prefix
        p.run("reg", "delete", RUNTIME_KEY, "/f")
        log_win = r"C:\users\%s\Temp\finish.txt" % p.user
        log = lambda: read(os.path.join(p.temp, "finish.txt")) or ""
        wizard = p.start(windows_path(os.environ["PLIVORA_PRODUCT_SETUP"]), "/LOG=" + log_win)
        try:
            window = wait_until(lambda: visible_windows("^Plivora Desktop Setup$"), 60, 0.2,
                                "the wizard")[0]
            press_return(window)
            wait_until(lambda: "Showing the runtime's page" in log(), 60, 0.1, "the page")
            # Next (Alt+N), without the download.
            subprocess.run(["xdotool", "key", "alt+n"], check=True)
            wait_until(lambda: "Showing the finish page" in log(), 60, 0.1, "the finish page")
            press_return(window)  # Finish
            self.assertEqual(wizard.wait(30), 0)
            # Started, the program would be waiting in its message about the runtime now.
            self.assertNotIn("Started ", log())
            self.assertEqual(p.running_copies(), "")
        finally:
            if wizard.poll() is None:
                wizard.kill()
                wizard.wait(30)
            p.close_copies()

    def test_without_the_runtime_the_wizard_fetches_and_runs_its_installer(self):
        p = self.prefix
        with open(os.environ["PLIVORA_TEST_CHILD_EXE"], "rb") as f:
            bootstrapper = f.read()  # it writes the runtime's key when given /install
        log_win = r"C:\users\%s\Temp\runtime.txt" % p.user
        log = lambda: read(os.path.join(p.temp, "runtime.txt")) or ""
        with DemoSite(harness.PRIMARY_PORT) as site:
            site.set_route("/downloads/MicrosoftEdgeWebview2Setup.exe", body=bootstrapper,
                           content_type="application/octet-stream")
            wizard = p.start(windows_path(os.environ["PLIVORA_PRODUCT_SETUP"]), "/LOG=" + log_win)
            try:
                press_return(wait_until(lambda: visible_windows("^Plivora Desktop Setup$"), 60,
                                        0.2, "the wizard")[0])
                wait_until(lambda: "Showing the runtime's page" in log(), 60, 0.1, "the page")
                self.assertIn("WebView2 Runtime is missing", log())
                # Its button, by its access key.
                window = visible_windows("^Plivora Desktop Setup$")[0]
                subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                subprocess.run(["xdotool", "key", "alt+d"], check=True)
                wait_until(lambda: "WebView2 Runtime 120.0.2210.91 (registry)" in log(), 60, 0.1,
                           "the runtime to be found after its installer ran")
                self.assertIn("The runtime's installer ended with 0", log())
                self.assertTrue([r for r in site.requests
                                 if r.path == "/downloads/MicrosoftEdgeWebview2Setup.exe"])
            finally:
                wizard.kill()
                wizard.wait(30)


# GetSize's own report of what it counted ("Size:2194 Kb  Files:4  Folders:0").
RAW_FIGURES = re.compile(r"Size: *[0-9]+ *[KMG]b|Files: *[0-9]+ +Folders:", re.IGNORECASE)
# The small window the installer's stub shows while it checks its own data, when that
# takes over a second (a loaded machine): its text is built into the stub, in English,
# and no script sets it. It comes before the wizard, which has the product's name.
STUB_PROGRESS = re.compile(r"(verifying installer|unpacking data): [0-9]+%")
# The classes of a wizard's own windows; other windows of its processes (a console
# that a helper it runs gets, the input method's) show nothing.
WIZARD_CLASSES = ("#32770", "Static", "Button", "Edit", "SysListView32", "SysTreeView32",
                  "msctls_progress32")


class WizardTextsTest(unittest.TestCase):
    """What the install and the uninstall wizards show: each page read from the wizard's
    windows while it is up, and every text a window of the wizard was given, recorded by
    a hook in its process (the installing page passes too fast to be read)."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(os.environ["PLIVORA_WINE_PREFIX"], os.path.join(ROAD, "prefix-texts"))
        ready = os.path.join(cls.prefix.dir, "text-hook-ready")
        cls.hook = cls.prefix.start(os.environ["PLIVORA_WIZARD_TEXTS_EXE"], "watch",
                                    windows_path(os.environ["PLIVORA_WIZARD_TEXTS_HOOK"]),
                                    windows_path(ready))
        try:
            wait_until(lambda: os.path.exists(ready) or cls.hook.poll() is not None, 60, 0.1,
                       "the text hook")
            assert cls.hook.poll() is None, "the text hook could not be set"
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.hook.poll() is None:
            cls.hook.kill()
        cls.hook.wait(30)
        cls.prefix.close()

    def shown(self, title: str):
        """The texts of the visible windows titled so (give or take trailing spaces), as
        [(class, text)], the window's own title first as ("window", title)."""
        done = self.prefix.run(os.environ["PLIVORA_WIZARD_TEXTS_EXE"], "windows", title)
        if done.returncode != 0:
            return []
        lines = done.stdout.decode("utf-8", "replace").splitlines()
        return [tuple(line.split(": ", 1)) if ": " in line else (line.rstrip(":"), "")
                for line in lines]

    def press(self, title: str, button: str):
        """Clicks a button of the wizard by its text, through the window itself: no
        keyboard focus, which another test's window may take, is involved. The button
        may be shown before it is enabled (Close, until the work is done); a click is
        made once, when there is an enabled one to take it."""
        wait_until(lambda: self.prefix.run(os.environ["PLIVORA_WIZARD_TEXTS_EXE"], "press",
                                           title, button).returncode == 0,
                   30, 0.2, "the button " + button)

    def page(self, title: str, marker: str):
        """The wizard's page once it shows the text marker (a button's, say)."""
        return wait_until(lambda: (lambda texts: texts if any(text == marker for _, text in texts)
                                   else None)(self.shown(title)), 60, 0.2, "the page with " + marker)

    def recorded(self, log: str):
        """Every text the wizard's windows were given, as [(class, text)]."""
        found = []
        for line in (read(log) or "").splitlines():
            head, _, text = line.partition(": ")
            window_class = head.rsplit(" ", 1)[0]
            if (window_class in WIZARD_CLASSES and text and not text.startswith("\uffff")
                    and not STUB_PROGRESS.fullmatch(text)):
                found.append((window_class, text))
        return found

    def assert_names_the_product(self, title: str, pages, recorded):
        """Every caption is the wizard's title, every page shows the product's name, and
        no text names it otherwise or holds a placeholder. Detail lines (the list's, and
        the status line that shows each) are paths, where the name is the folder's."""
        details = {text for window_class, text in recorded if window_class == "SysListView32"}
        for texts in pages:
            self.assertEqual([t for t in texts if t[1].startswith("(no answer")], [])
            self.assertEqual(texts[0][1].rstrip(), title, texts)
            self.assertTrue(any("Plivora Desktop" in text for _, text in texts[1:]), texts)
        captions = {text.rstrip() for window_class, text in recorded if window_class == "#32770"}
        self.assertEqual(captions, {title})
        for window_class, text in recorded + [t for texts in pages for t in texts]:
            if text in details or RAW_FIGURES.search(text):
                continue
            self.assertNotRegex(text, r"Plivora(?! Desktop)|\$\(|\$\{|Nullsoft|NSIS",
                                (window_class, text))
        self.assertTrue(any(window_class == "Static" and "Plivora Desktop is being" in text
                            for window_class, text in recorded), recorded)

    def test_the_install_and_the_uninstall_wizards_show_the_product_and_real_figures(self):
        p = self.prefix
        # The product installer, without the runtime: welcome, installing, the runtime's
        # page, finish.
        p.run("reg", "delete", RUNTIME_KEY, "/f")
        texts_log = os.path.join(p.dir, "install-texts.log")
        wizard = p.start(windows_path(os.environ["PLIVORA_PRODUCT_SETUP"]),
                         env={"PLIVORA_WIZARD_TEXT_LOG": windows_path(texts_log)})
        try:
            title = "Plivora Desktop Setup"
            welcome = self.page(title, "&Install")
            self.press(title, "&Install")
            runtime = self.page(title, "&Download and install the runtime")
            self.press(title, "&Next >")
            finish = self.page(title, "&Finish")
            self.press(title, "&Finish")
            self.assertEqual(wizard.wait(30), 0)
        finally:
            if wizard.poll() is None:
                wizard.kill()
                wizard.wait(30)
        recorded = self.recorded(texts_log)
        self.assertIn(("Static", "Completed"), recorded)  # the installing page was recorded
        self.assertEqual([text for _, text in recorded if RAW_FIGURES.search(text)], [])
        self.assert_names_the_product(title, [welcome, runtime, finish], recorded)

        # The uninstaller: its confirmation, its choice with the space it frees (the
        # installed files, in the unit it names, to its one decimal), and its end.
        files = [os.path.join(p.install_dir, name) for name in os.listdir(p.install_dir)]
        kb = sum(os.path.getsize(f) for f in files) / 1024
        texts_log = os.path.join(p.dir, "uninstall-texts.log")
        title = "Plivora Desktop Uninstall"
        # It hands over to a copy of itself in the temporary folder and ends.
        uninstaller = p.start(p.install_dir_win + r"\Uninstall.exe",
                              env={"PLIVORA_WIZARD_TEXT_LOG": windows_path(texts_log)})
        try:
            confirm = self.page(title, "Uninstalling from:")
            self.press(title, "&Next >")
            choice = self.page(title, "&Uninstall")
            self.press(title, "&Uninstall")
            done = self.page(title, "Completed")
            self.press(title, "&Close")
            wait_until(lambda: not self.shown(title), 30, 0.2, "the uninstaller to close")
        finally:
            if uninstaller.poll() is None:
                uninstaller.kill()
            uninstaller.wait(30)
        self.assertFalse(os.path.exists(p.install_dir))
        space = [text for _, text in choice if text.startswith("Space freed: ")]
        self.assertEqual(len(space), 1, choice)
        figure = re.fullmatch(r"Space freed: ([0-9]+(?:\.[0-9])?) ?([KMG])B", space[0])
        self.assertIsNotNone(figure, space)
        unit = {"K": 1, "M": 1024, "G": 1024 * 1024}[figure.group(2)]
        self.assertLessEqual(abs(float(figure.group(1)) * unit - kb), unit / 10, (space, kb))
        recorded = self.recorded(texts_log)
        self.assertEqual([text for _, text in recorded if RAW_FIGURES.search(text)], [])
        self.assert_names_the_product(title, [confirm, choice, done], recorded)


if __name__ == "__main__":
    harness.main()
