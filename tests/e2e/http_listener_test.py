"""The HTTP listener: a second copy fails at bind, a restart binds at once,
accepted connections carry keep-alive, a silent client stays connected, and
running out of descriptors only pauses the accepts."""

import os
import re
import resource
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
            # The first probe is due within the keep-alive period, 15 s.
            timer = re.search(r"timer:\(keepalive,(\d+)(ms|sec|min),", out)
            self.assertIsNotNone(timer, out)
            seconds = int(timer.group(1)) * {"ms": 0.001, "sec": 1, "min": 60}[timer.group(2)]
            self.assertTrue(10 <= seconds <= 15, out)

    def test_silent_client_stays_connected(self):
        self.start("release").wait_listening()
        with connect() as s:
            time.sleep(3)
            s.sendall(GET_CLOSE)
            self.assertTrue(recv_http_head(s).startswith(b"HTTP/1.1 404 Not Found\r\n"))

    @unittest.skipIf(harness.IS_WINE, "a descriptor limit is a Linux matter")
    def test_out_of_descriptors_pauses_the_accepts(self):
        with open(harness.BIN, "rb") as f:
            if b"__ubsan_handle_dynamic_type_cache_miss" in f.read():
                # UBSan's check of a virtual call probes memory through a pipe,
                # so with no descriptor free the checker itself fails.
                self.skipTest("UBSan needs a free descriptor")
        service = self.start("release").wait_listening()
        time.sleep(0.2)  # the readiness probe's descriptor is given back
        pid = service.proc.pid
        _, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        # Room for two connections; the others wait in the queue.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (len(os.listdir("/proc/%d/fd" % pid)) + 2, hard))
        held = [connect() for _ in range(5)]
        try:
            service.wait_stderr(r"http: Accept error: accept tcp 127\.0\.0\.1:8888: Too many open files; "
                                r"retrying in 5ms\n(.*\n)*.*retrying in 10ms\n")
            for s in held[:-1]:
                s.close()
            held[-1].sendall(GET_CLOSE)
            self.assertTrue(recv_http_head(held[-1]).startswith(b"HTTP/1.1 404 Not Found\r\n"))
        finally:
            for s in held:
                s.close()
        self.assertIsNone(service.proc.poll())


if __name__ == "__main__":
    harness.main()
