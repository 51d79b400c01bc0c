"""The request log's colour switch: on for a terminal, off for TERM=dumb."""

import os
import select
import time
import unittest

import harness
from harness import Service, http_exchange

NOT_FOUND = b"GET /x HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nConnection: close\r\n\r\n"


def read_until(fd, marker, timeout=harness.IO_TIMEOUT):
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data += os.read(fd, 65536)
            except OSError:
                break
    return data


@unittest.skipIf(harness.IS_WINE, "a Unix terminal is no Windows console")
class ColourSwitch(unittest.TestCase):
    def log_line_on_terminal(self, term):
        master, slave = os.openpty()
        svc = Service(mode="release", env={"TERM": term}, stdout=slave)
        os.close(slave)
        try:
            svc.wait_listening()
            http_exchange(NOT_FOUND)
            return read_until(master, b'"/x"')
        finally:
            svc.stop()
            os.close(master)

    def test_terminal_gets_colours(self):
        out = self.log_line_on_terminal("xterm")
        self.assertIn(b"|\x1b[90;43m 404 \x1b[0m|", out)
        self.assertIn(b"|\x1b[97;44m GET     \x1b[0m \"/x\"", out)

    def test_dumb_terminal_gets_none(self):
        out = self.log_line_on_terminal("dumb")
        self.assertIn(b"| 404 |", out)
        self.assertNotIn(b"\x1b", out)

    def test_pipe_gets_none(self):
        svc = Service(mode="release", env={"TERM": "xterm"})
        try:
            svc.wait_listening()
            http_exchange(NOT_FOUND)
            svc.wait_stdout(r'"/x"')
            self.assertNotIn("\x1b", svc.stdout())
        finally:
            svc.stop()


if __name__ == "__main__":
    harness.main()
