"""A raw X11 protocol client: atoms, properties, client messages, one unmapped window."""

from __future__ import annotations

import socket
import struct

from .common import HarnessError

class _XConnection:
    """A minimal X11 protocol client (no Xlib in the standard library): atoms, properties and
    one unmapped window. Used to stand in for a window manager's EWMH check window."""

    def __init__(self, display: str):
        number = int(display.lstrip(":").split(".")[0])
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect("\0/tmp/.X11-unix/X%d" % number)  # the abstract socket first
        except OSError:
            self.sock.close()
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.connect("/tmp/.X11-unix/X%d" % number)
        self.sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = self._read(8)
        if head[0] != 1:
            raise HarnessError("X server refused the harness connection")
        extra = self._read(struct.unpack("<H", head[6:8])[0] * 4)
        self.id_base, self.id_mask = struct.unpack("<II", extra[4:12])
        vendor_len = struct.unpack("<H", extra[16:18])[0]
        formats = extra[21]
        screen_at = 32 + (vendor_len + 3) // 4 * 4 + 8 * formats
        self.root = struct.unpack("<I", extra[screen_at:screen_at + 4])[0]
        self.next_id = 1
        self.atoms = {}

    def _read(self, n: int) -> bytes:
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise HarnessError("X server closed the harness connection")
            data += chunk
        return data

    def _reply(self) -> bytes:
        while True:
            packet = self._read(32)
            if packet[0] == 0:
                raise HarnessError("X error %d on request %d" % (packet[1], packet[10]))
            if packet[0] == 1:
                length = struct.unpack("<I", packet[4:8])[0]
                return packet + self._read(length * 4)
            # an event: not asked for, skip it

    def atom(self, name: str) -> int:
        if name not in self.atoms:
            raw = name.encode("ascii")
            pad = (4 - len(raw) % 4) % 4
            self.sock.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(raw) + pad) // 4, len(raw))
                              + raw + b"\0" * pad)
            self.atoms[name] = struct.unpack("<I", self._reply()[8:12])[0]
        return self.atoms[name]

    def create_input_only_window(self) -> int:
        window = self.id_base | (self.next_id & self.id_mask)
        self.next_id += 1
        # CreateWindow: depth 0 (copy), InputOnly (2), visual CopyFromParent, no attributes.
        self.sock.sendall(struct.pack("<BBHIIhhHHHHII", 1, 0, 8, window, self.root, -100, -100,
                                      1, 1, 0, 2, 0, 0))
        self.sync()
        return window

    def change_property(self, window: int, name: str, type_name: str, values, format_=32):
        if format_ == 8:
            data = values if isinstance(values, bytes) else values.encode("utf-8")
            count = len(data)
        else:
            data = struct.pack("<%dI" % len(values), *values)
            count = len(values)
        pad = (4 - len(data) % 4) % 4
        self.sock.sendall(struct.pack("<BBHIIIBxxxI", 18, 0, 6 + (len(data) + pad) // 4, window,
                                      self.atom(name), self.atom(type_name), format_, count)
                          + data + b"\0" * pad)
        self.sync()

    def send_client_message(self, window: int, type_name: str, longs):
        event = struct.pack("<BBHII5I", 33, 32, 0, window, self.atom(type_name), *longs)
        # SendEvent: no propagation, empty event mask: delivered to the window's owner.
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        self.sync()

    def sync(self):
        # GetInputFocus: its reply means every earlier request has been handled.
        self.sock.sendall(struct.pack("<BxH", 43, 1))
        self._reply()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
