"""The HTTP listener: a second copy fails at bind, a restart binds at once,
accepted connections carry keep-alive, and a silent client stays connected."""

import shutil
import subprocess
import time
import unittest

import harness
from harness import Service, connect, http_exchange, recv_http_head

DEBUG = "[MACWEB-debug] "
GET_CLOSE = b"GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"


class Listener(unittest.TestCase):
    def start(self, mode):
        s = Service(mode=mode)
        self.addCleanup(s.stop)
        return s

    def test_second_copy_fails_at_bind(self):
        first = self.start("release").wait_listening()
        for mode in ("debug", "release"):
            with self.subTest(mode=mode):
                second = self.start(mode)
                self.assertEqual(second.wait_exit(), 0)
                time.sleep(0.2)
                err = second.stderr()
                out = second.stdout().splitlines()
                if mode == "debug":
                    self.assertIn(DEBUG + "[ERROR] listen tcp 127.0.0.1:8888: bind: ", err)
                else:
                    self.assertEqual(err, "")
                    self.assertEqual(out, [harness.BANNER, harness.SEPARATOR, harness.READY, harness.SEPARATOR])
        # The first copy still serves.
        self.assertTrue(http_exchange(GET_CLOSE).startswith(b"HTTP/1.1 404 Not Found\r\n"))
        first.stop()

    @unittest.skipIf(harness.IS_WINE, "TIME_WAIT reuse is a Linux matter")
    def test_restart_right_after_a_served_connection(self):
        first = self.start("release").wait_listening()
        # The server closes first, so its side of this connection sits in TIME_WAIT.
        self.assertTrue(http_exchange(GET_CLOSE).startswith(b"HTTP/1.1 404"))
        first.stop()
        second = self.start("release").wait_listening(timeout=5)
        self.assertIsNone(second.proc.poll())
        self.assertTrue(http_exchange(GET_CLOSE).startswith(b"HTTP/1.1 404"))

    @unittest.skipIf(harness.IS_WINE or not shutil.which("ss"), "needs ss on Linux")
    def test_accepted_connection_has_keepalive_timer(self):
        self.start("release").wait_listening()
        with connect() as s:
            s.sendall(b"GET /x HTTP/1.1\r\nHost: a\r\n\r\n")
            recv_http_head(s)
            out = subprocess.run(["ss", "-tnoH", "state", "established", "( sport = :8888 )"],
                                 capture_output=True, text=True).stdout
            self.assertIn("timer:(keepalive,", out)

    def test_silent_client_stays_connected(self):
        self.start("release").wait_listening()
        with connect() as s:
            time.sleep(3)
            s.sendall(GET_CLOSE)
            self.assertTrue(recv_http_head(s).startswith(b"HTTP/1.1 404 Not Found\r\n"))


if __name__ == "__main__":
    harness.main()
