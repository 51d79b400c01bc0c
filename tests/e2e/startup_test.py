"""Start-up: the lines by mode, the rejected mode, the port already taken."""

import os
import socket
import subprocess
import time
import unittest

import harness
from harness import BANNER, READY, SEPARATOR, Service

PROGRAM_LINES = [BANNER, SEPARATOR, READY, SEPARATOR]
DEBUG = "[MACWEB-debug] "
DEBUG_STARTUP = (
    BANNER + "\n"
    + DEBUG + "[WARNING] Creating an Engine instance with the Logger and Recovery middleware already attached.\n\n"
    + DEBUG + '[WARNING] Running in "debug" mode. Switch to "release" mode in production.\n'
    + " - using env:\texport MAC_SERVICE_MODE=release\n"
    + " - using code:\tengine::set_mode(engine::Mode::release)\n\n"
    + DEBUG + "GET    /getMac                   --> main.webSocketServer (3 handlers)\n"
    + SEPARATOR + "\n" + READY + "\n" + SEPARATOR + "\n"
    + DEBUG + "Listening and serving HTTP on 127.0.0.1:8888\n"
)
RELEASE_STARTUP = "".join(line + "\n" for line in PROGRAM_LINES)


def run_service(mode=None, env=None):
    svc = Service(mode=mode, env=env)
    svc.wait_listening()
    return svc


class StartupLines(unittest.TestCase):
    def check_startup(self, expected, mode=None, env=None):
        svc = run_service(mode, env)
        try:
            svc.wait_stdout(r"=+\n(.|\n)*=+\n", count=1)
            self.assertEqual(svc.stdout(), expected)
            self.assertEqual(svc.stderr(), "")
        finally:
            svc.stop()

    def test_debug_by_default(self):
        self.check_startup(DEBUG_STARTUP)

    def test_empty_mode_is_debug(self):
        self.check_startup(DEBUG_STARTUP, mode="")

    def test_explicit_debug(self):
        self.check_startup(DEBUG_STARTUP, mode="debug")

    def test_release_and_test_print_only_the_program_lines(self):
        for mode in ("release", "test"):
            with self.subTest(mode=mode):
                self.check_startup(RELEASE_STARTUP, mode=mode)

    def test_bytes_are_plain_utf8_lines(self):
        svc = run_service("release")
        try:
            out = svc.stdout_bytes()
            self.assertEqual(len(BANNER.encode()), 37)
            self.assertEqual(len(READY.encode()), 92)
            self.assertNotIn(b"\r", out)
            self.assertFalse(out.startswith(b"\xef\xbb\xbf"))
        finally:
            svc.stop()

    @unittest.skipUnless(harness.IS_WINE, "Windows matches variable names whatever their case")
    def test_mode_variable_name_case_is_ignored_on_windows(self):
        self.check_startup(RELEASE_STARTUP, env={"mac_service_mode": "release"})


class RejectedMode(unittest.TestCase):
    def test_values_that_are_not_exact_are_rejected(self):
        for value in ("Release", "DEBUG", "debug ", "prod"):
            with self.subTest(value=value):
                svc = Service(mode=value)
                try:
                    self.assertEqual(svc.wait_exit(), 2)
                    self.assertEqual(svc.stdout(), "")
                    self.assertIn("macweb mode unknown: %s (available mode: debug release test)" % value,
                                  svc.stderr())
                finally:
                    svc.stop()

    @unittest.skipIf(harness.IS_WINE, "broken pipes and closed descriptors are POSIX cases")
    def test_exit_status_holds_however_the_console_is_wired(self):
        # The report is written during static initialisation, before main:
        # a reader that has gone must not turn the exit into a signal.
        def broken_pipe():
            r, w = os.pipe()
            os.close(r)
            return w

        def closed(fds):
            return lambda: [os.close(fd) for fd in fds]

        env = dict(os.environ, MAC_SERVICE_MODE="Release")
        for name, streams, preexec in (
                ("standard error on a broken pipe", ("err",), None),
                ("both streams on a broken pipe", ("out", "err"), None),
                ("descriptors 0 to 2 closed", (), closed((0, 1, 2)))):
            with self.subTest(name):
                pipes = {s: broken_pipe() for s in streams}
                try:
                    proc = subprocess.run([harness.BIN], env=env, stdin=subprocess.DEVNULL,
                                          stdout=pipes.get("out", subprocess.DEVNULL),
                                          stderr=pipes.get("err", subprocess.DEVNULL),
                                          preexec_fn=preexec, timeout=harness.START_TIMEOUT)
                finally:
                    for fd in pipes.values():
                        os.close(fd)
                self.assertEqual(proc.returncode, 2)


class PortTaken(unittest.TestCase):
    def setUp(self):
        self.holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.holder.bind(("127.0.0.1", 8888))
        self.holder.listen(1)

    def tearDown(self):
        self.holder.close()

    def test_debug_prints_the_stop_line_and_exits_zero(self):
        svc = Service()
        try:
            self.assertEqual(svc.wait_exit(), 0)
            self.assertEqual(svc.stdout(), DEBUG_STARTUP)
            err = svc.stderr()
            self.assertTrue(err.startswith(DEBUG + "[ERROR] listen tcp 127.0.0.1:8888: bind: "), err)
            self.assertTrue(err.endswith("\n") and err.count("\n") == 1, err)
        finally:
            svc.stop()

    def test_release_prints_only_the_program_lines(self):
        svc = Service(mode="release")
        try:
            self.assertEqual(svc.wait_exit(), 0)
            self.assertEqual(svc.stdout(), RELEASE_STARTUP)
            self.assertEqual(svc.stderr(), "")
        finally:
            svc.stop()


class MissingStdout(unittest.TestCase):
    @unittest.skipIf(harness.IS_WINE, "Wine replaces a closed descriptor with its own console")
    def test_serves_without_standard_output(self):
        env = dict(os.environ, MAC_SERVICE_MODE="release")
        proc = subprocess.Popen([harness.BIN], env=env, stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                preexec_fn=lambda: os.close(1))
        try:
            deadline_ok = False
            for _ in range(600):
                try:
                    with socket.create_connection(("127.0.0.1", 8888), timeout=1):
                        deadline_ok = True
                        break
                except OSError:
                    time.sleep(0.05)
            self.assertTrue(deadline_ok)
            ws = harness.ws_connect()
            ws.send_text("x")
            fin, opcode, payload = ws.recv_frame()
            self.assertEqual((fin, opcode), (True, 1))
            ws.close()
            self.assertIsNone(proc.poll())
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    harness.main()
