"""Abrupt ends: a client gone before the 101 answer, during a reply, after a
close frame; standard output a pipe whose reader went away. None of them may
end the process or another connection."""

import os
import re
import socket
import struct
import sys
import time
import unittest

import harness
from harness import READ_FAILURE, SEND_FAILURE, ServiceTestCase, connect, frame, upgrade_request, ws_connect

LOG_200 = r"\[MACWEB\] [^\n]* \| 200 \| [^\n]* GET +\"/getMac\"\n"
HIJACKED = r"Error #01: http: connection has been hijacked\n"
SANITIZER = re.compile(r"Sanitizer|runtime error:")
TRIALS = 12


def reset(sock):
    """Closes with a reset: unread data and a zero linger make sure of it."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class AbruptEnds(ServiceTestCase):
    service_mode = "release"

    def setUp(self):
        # A bystander connection that every case must leave working.
        self.bystander = ws_connect()
        self.macs = self.exchange(self.bystander, b"before")

    def tearDown(self):
        self.assertEqual(self.exchange(self.bystander, b"after"), self.macs)
        # The bystander's own end lines must be out before the next case counts.
        ends, logs = self.ends(), self.logs()
        self.bystander.close()
        self.wait_ends(ends + 1, logs + 1)
        self.assertIsNone(self.service.proc.poll(), "the service ended")
        self.assertIsNone(SANITIZER.search(self.service.stderr()), self.service.stderr()[:4000])

    def exchange(self, ws, payload):
        ws.send_text(payload)
        fin, opcode, macs = ws.recv_frame()
        self.assertEqual((fin, opcode), (True, 1))
        return macs

    def ends(self):
        """How many WebSocket ends the console shows so far: failure lines and
        upgrades that failed after the take-over."""
        out = self.service.stdout()
        return out.count(READ_FAILURE) + out.count(SEND_FAILURE) + len(re.findall(HIJACKED, out))

    def logs(self):
        return len(re.findall(LOG_200, self.service.stdout()))

    def wait_ends(self, ends, logs):
        """Waits until each gone client has its end and its request-log line."""
        deadline = time.monotonic() + harness.IO_TIMEOUT
        while (self.ends() < ends or self.logs() < logs) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual((self.ends(), self.logs()), (ends, logs),
                         "ends and request-log lines; stdout ends with %r" % self.service.stdout()[-1500:])

    def test_gone_before_the_101_answer(self):
        ends, logs = self.ends(), self.logs()
        for i in range(TRIALS):
            s = connect()
            s.sendall(upgrade_request())
            if i % 2:
                reset(s)
            else:
                s.close()
        if harness.IS_WINE:
            # Under Wine a client that resets at once can be gone before its
            # accept completes (WSAENOTCONN): it is never served and leaves no
            # line, and the server must go on, which the bystander checks.
            # The others leave one end line and one log line each.
            self.wait_ends(ends + TRIALS // 2, logs + TRIALS // 2)
            time.sleep(1)
            self.assertEqual(self.ends() - ends, self.logs() - logs)
            return
        self.wait_ends(ends + TRIALS, logs + TRIALS)

    def test_gone_during_a_reply(self):
        # Many messages in one go, then gone without reading: the replies meet
        # a closed or reset peer, whichever comes first.
        ends, logs = self.ends(), self.logs()
        sends = self.service.stdout().count(SEND_FAILURE)
        for i in range(TRIALS):
            ws = ws_connect()
            ws.send(b"".join(frame(1, b"gone-%d-%d" % (i, j)) for j in range(200)))
            if i % 2:
                reset(ws.sock)
            else:
                ws.sock.close()
        self.wait_ends(ends + TRIALS, logs + TRIALS)
        if not harness.IS_WINE:
            # The messages already read are answered into the reset: the
            # failed write itself is what this case is about.
            self.assertGreater(self.service.stdout().count(SEND_FAILURE), sends)

    def test_gone_after_a_close_frame(self):
        ends, logs = self.ends(), self.logs()
        failures = self.service.stdout().count(READ_FAILURE)
        for i in range(TRIALS):
            ws = ws_connect()
            data = frame(8, struct.pack(">H", 1000))
            if i % 3 == 1:
                data += frame(1, b"after close")  # never read: the close ends the reading
            ws.send(data)
            if i % 3 == 2:
                self.assertEqual(ws.recv_raw_frame(), b"\x88\x02\x03\xe8")
            if i % 2:
                reset(ws.sock)
            else:
                ws.sock.close()
        self.wait_ends(ends + TRIALS, logs + TRIALS)
        # The close frame, or the reset behind it, ends every one in a read.
        self.assertEqual(self.service.stdout().count(READ_FAILURE), failures + TRIALS)
        self.assertNotIn("after close", self.service.stdout())


@unittest.skipIf(harness.IS_WINE, "a Windows console is not a pipe whose reader can go away")
class StdoutReaderGone(unittest.TestCase):

    def test_service_goes_on_after_its_stdout_reader_went_away(self):
        r, w = os.pipe()
        service = harness.Service(mode="release", stdout=w)
        os.close(w)
        try:
            service.wait_listening()
            with os.fdopen(r, "rb") as reader:
                ready = b""
                while ready.count(harness.SEPARATOR.encode()) < 2:
                    chunk = reader.read1(4096)
                    self.assertTrue(chunk, "stdout ended early")
                    ready += chunk
            # The reader is gone: every console line now meets a broken pipe.
            for round in range(3):
                ws = ws_connect()
                for i in range(5):
                    ws.send_text("unread %d" % i)
                    self.assertEqual(ws.recv_frame()[:2], (True, 1))
                ws.send(frame(8, struct.pack(">H", 1000)))
                self.assertEqual(ws.recv_raw_frame(), b"\x88\x02\x03\xe8")
                ws.close()
            time.sleep(0.2)
            self.assertIsNone(service.proc.poll(), "the service ended with %s" % service.proc.returncode)
            self.assertIsNone(SANITIZER.search(service.stderr()), service.stderr()[:4000])
        finally:
            service.stop()


if __name__ == "__main__":
    # Leave without interpreter finalization: it can hang on the import lock
    # when a pipe reader thread of a stopped service is still winding down.
    ok = unittest.main(verbosity=2, exit=False).result.wasSuccessful()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0 if ok else 1)
