#!/usr/bin/env bash
# Builds PlivoraDesktop.exe for Windows x64 (mingw-w64, the WebView2 SDK from
# NuGet) and runs every cross-built test under Wine, in a private prefix and
# on a private X server. Installs the toolchain, Wine and osslsigncode when
# they are missing. Exits 0 having skipped only these tests on a machine that
# cannot run Wine.
#
#   scripts/windows-tests.sh            build, then test (the prefix is made
#                                       while the build runs)
#   scripts/windows-tests.sh --build    only install what is missing and build
#   scripts/windows-tests.sh --test     only test what --build built
#   scripts/windows-tests.sh --test -R NAME   ... CTest's arguments after it
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/windows-x64"
started=$(date +%s)
mode=${1:-all}
[ $# -gt 0 ] && shift
ctest_args=("$@")
case "$mode" in
    all|--build|--test) ;;
    *) echo "usage: $0 [--build|--test]" >&2; exit 2 ;;
esac

say() { printf 'windows-tests: %s\n' "$*"; }
mkdir -p "$root/build"

# One run at a time in a build folder: a second one remakes the prefix and
# ends the wineserver under the first one's tests, which then fail at once
# with no output. flock holds the lock itself (-o), so that nothing a run
# leaves behind (a wineserver, a build server) goes on holding it.
lock="$root/build/windows-x64.lock"
if [ "${PLIVORA_WINDOWS_TESTS_LOCK:-}" != "$lock" ]; then
    set +e
    PLIVORA_WINDOWS_TESTS_LOCK=$lock flock -n -o -E 75 "$lock" "$BASH" "$0" "$mode" "${ctest_args[@]}"
    status=$?
    set -e
    if [ "$status" = 75 ]; then
        say "FAILED: another run is building or testing in $build"
        exit 1
    fi
    exit "$status"
fi

if [ "$(uname -m)" != "x86_64" ]; then
    say "SKIPPED: this machine is $(uname -m), not x86-64, and cannot run Wine;"
    say "the Windows build and its tests were not run."
    exit 0
fi
if ! command -v dotnet >/dev/null 2>&1; then
    say "SKIPPED: dotnet is missing; the WebView2 SDK cannot be restored."
    exit 0
fi

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
    need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
command -v wine >/dev/null 2>&1 || need+=(wine wine64)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
command -v osslsigncode >/dev/null 2>&1 || need+=(osslsigncode)
command -v socat >/dev/null 2>&1 || need+=(socat)
command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
command -v xprop >/dev/null 2>&1 || need+=(x11-utils)
command -v openssl >/dev/null 2>&1 || need+=(openssl)
# The installer: makensis, and the icon rendered from the SVG.
command -v makensis >/dev/null 2>&1 || need+=(nsis)
command -v rsvg-convert >/dev/null 2>&1 || need+=(librsvg2-bin)
command -v icotool >/dev/null 2>&1 || need+=(icoutils)
# The update road test: Python and the e2e harness's tools.
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v xdotool >/dev/null 2>&1 || need+=(xdotool)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -f /usr/include/rapidjson/document.h ] || need+=(rapidjson-dev)
[ -f /usr/include/httplib.h ] || need+=(libcpp-httplib-dev)
# The whole-program run: its page in headless Chromium through playwright-core.
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)
command -v chromium >/dev/null 2>&1 || need+=(chromium)
if [ ${#need[@]} -gt 0 ]; then
    say "installing ${need[*]}"
    "$root/scripts/apt-install.sh" "${need[@]}" >"$root/build/windows-apt.log" 2>&1 ||
        { say "FAILED: apt-get install ${need[*]} (see build/windows-apt.log)"; exit 1; }
fi

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"

# The Wine prefix, and copies of it at 125 % and 150 % display scale for the
# DPI tests and of its own for the input tests (below), made once its server
# has written the registry out. The build runs no Wine (the tests are listed
# when CTest starts), so this can run beside it.
prepare_prefix() {
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    timeout 120 wineboot -i >"$build/wineboot.log" 2>&1 || return 1
    wineserver -w >/dev/null 2>&1 || true
    # The registry files are edited directly: starting Wine for a `reg add`
    # costs seconds per prefix.
    for dpi in 120 144; do
        copy="$build/wine-prefix-dpi$dpi"
        rm -rf "$copy"
        cp -a "$WINEPREFIX" "$copy"
        value=$(printf '"LogPixels"=dword:%08x' "$dpi")
        sed -i -e "s/^\"LogPixels\"=dword:[0-9a-f]*/$value/" "$copy/user.reg" "$copy/system.reg"
        sed -i -e '/^\[Control Panel\\\\Desktop\]/a '"$value" "$copy/user.reg"
    done
    rm -rf "$build/wine-prefix-input"
    cp -a "$WINEPREFIX" "$build/wine-prefix-input"
}

built=$started
if [ "$mode" != --test ]; then
    if [ "$mode" = all ]; then
        mkdir -p "$build"
        prepare_prefix </dev/null >/dev/null 2>&1 &
        prefix_pid=$!
        stop_prefix() {
            kill "$prefix_pid" >/dev/null 2>&1 || true
            wait "$prefix_pid" 2>/dev/null || true
            wineserver -k >/dev/null 2>&1 || true
        }
        trap stop_prefix EXIT
    fi
    # Configure (restores the WebView2 SDK with dotnet restore) and build.
    cmake --preset windows-x64 >"$root/build/windows-configure.log" 2>&1 ||
        { cat "$root/build/windows-configure.log"; say "FAILED: configure"; exit 1; }
    cmake --build --preset windows-x64 ||
        { say "FAILED: build"; exit 1; }
    built=$(date +%s)
    if [ "$mode" = --build ]; then
        say "build $((built - started)) s"
        exit 0
    fi
fi

# Can this machine run Wine at all?
if [ "$mode" = all ]; then
    prefix_status=0
    wait "$prefix_pid" || prefix_status=$?
    trap - EXIT
else
    [ -f "$build/CTestTestfile.cmake" ] || { say "FAILED: nothing built (run --build first)"; exit 1; }
    prefix_status=0
    prepare_prefix || prefix_status=$?
fi
if [ "$prefix_status" != 0 ]; then
    say "SKIPPED: Wine cannot start on this machine (see $build/wineboot.log);"
    say "PlivoraDesktop.exe was built, its Windows tests were not run."
    exit 0
fi

# A private X server for user32 (windows, monitors, message boxes). Its display
# number is named, not left to the server (-displayfd): a server picking its own
# checks only the sockets of its network namespace, so one started in a test's
# private namespace could take the same number and unlink this one's socket
# file, which the update-road test, in a namespace of its own, connects through.
# A named number is guarded by the lock file, shared by every namespace.
xvfb_pid=""
number=""
start_x_server() {
    local n first tries
    xvfb_pid=""
    number=""
    first=$((200 + RANDOM % 600))
    for n in $(seq "$first" 999) $(seq 200 "$((first - 1))"); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$build/xvfb.log" 2>&1 &
        xvfb_pid=$!
        for tries in $(seq 300); do
            kill -0 "$xvfb_pid" 2>/dev/null || break
            # Only once the lock holds its pid is an answer on :n its own.
            if [ "$( { tr -d ' \n' <"/tmp/.X$n-lock"; } 2>/dev/null)" = "$xvfb_pid" ] &&
                DISPLAY=":$n" xprop -root >/dev/null 2>&1; then
                number=$n
                return 0
            fi
            sleep 0.1
        done
        kill "$xvfb_pid" >/dev/null 2>&1 || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
        grep -q "already active" "$build/xvfb.log" || return 1
    done
    return 1
}
wineserver_started=0
x_servers=()
prefixes=("$WINEPREFIX" "$build/wine-prefix-dpi120" "$build/wine-prefix-dpi144"
          "$build/wine-prefix-input")
cleanup() {
    if [ "$wineserver_started" = 1 ]; then
        for prefix in "${prefixes[@]}"; do
            WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
        done
    fi
    for pid in "${x_servers[@]}"; do
        kill "$pid" >/dev/null 2>&1 || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
start_x_server || { cat "$build/xvfb.log"; say "FAILED: the X server did not start"; exit 1; }
x_servers+=("$xvfb_pid")
export DISPLAY=":$number"
# Under Wine every window that appears under the pointer, or leaves it over
# another window, counts as an input of the user (GetLastInputInfo moves on),
# as only real input and SendInput do on Windows. The tests of what one input
# allows, and those that drive the pointer, have an X server and a prefix
# (and so a wineserver) of their own, where no other test shows a window, and
# take turns there (RESOURCE_LOCK plivora_input in tests/windows).
start_x_server || { cat "$build/xvfb.log"; say "FAILED: the input tests' X server did not start"; exit 1; }
x_servers+=("$xvfb_pid")
export PLIVORA_INPUT_DISPLAY=":$number"
export PLIVORA_INPUT_PREFIX="$build/wine-prefix-input"
# A work area without a 40-pixel taskbar at the bottom, as a desktop has.
for display in "$DISPLAY" "$PLIVORA_INPUT_DISPLAY"; do
    DISPLAY="$display" xprop -root -f _NET_WORKAREA 32cccc -set _NET_WORKAREA "0, 0, 1920, 1040" || true
done
export PLIVORA_TEST_WORK_AREA="0,0,1920,1040"

# A persistent wineserver and one throwaway program: otherwise Wine's
# background services hold CTest's output pipe open and it never returns.
# A program that waits until the end keeps the desktop process (explorer) up
# as well: it ends with the last program of its prefix, and one that a test
# started anew would hold that test's output, and so the test, open until
# every other test in the prefix had ended.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver_started=1
# The desktop process started by `cmd` ends a few seconds after it, and a
# keeper that only sleeps does not bring it back: the keeper asks for the
# desktop itself (--desktop), and the tests start only once every keeper has
# said so, or the first window of a test would start it with that test's output.
keeper="$build/tests/windows/plivora_test_child.exe"
keepers_ready=()
for prefix in "${prefixes[@]}"; do
    display=$DISPLAY
    [ "$prefix" = "$PLIVORA_INPUT_PREFIX" ] && display=$PLIVORA_INPUT_DISPLAY
    WINEPREFIX="$prefix" wineserver -p
    DISPLAY="$display" WINEPREFIX="$prefix" setsid wine cmd /c exit >/dev/null 2>&1 </dev/null || true
    if [ -f "$keeper" ]; then
        ready="$prefix/keeper-ready"
        rm -f "$ready"
        keepers_ready+=("$ready")
        DISPLAY="$display" WINEPREFIX="$prefix" setsid wine "$keeper" --desktop --sleep=86400000 \
            "--record=Z:$ready" >/dev/null 2>&1 </dev/null &
    fi
done
for ready in "${keepers_ready[@]}"; do
    for tries in $(seq 600); do
        [ -f "$ready" ] && break
        sleep 0.1
    done
    [ -f "$ready" ] || { say "FAILED: the Wine desktop of ${ready%/keeper-ready} did not start"; exit 1; }
done

set +e
ctest --preset windows-x64 "${ctest_args[@]}" 2>&1 | tee "$build/ctest.log"
status=${PIPESTATUS[0]}
set -e
finished=$(date +%s)
if [ "$mode" = all ]; then
    say "build $((built - started)) s, Wine tests $((finished - built)) s"
else
    say "Wine tests $((finished - started)) s"
fi
exe="$build/src/hosts/webview2/PlivoraDesktop.exe"
[ -f "$exe" ] && say "PlivoraDesktop.exe: $(stat -c %s "$exe") bytes, beside it WebView2Loader.dll"
exit "$status"
