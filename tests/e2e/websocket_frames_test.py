"""WebSocket frames on the wire: pings, close answers, protocol-error closes,
the read limits and long replies."""

import struct
import subprocess

import harness
from harness import ServiceTestCase, frame, ws_connect


def protocol_close(reasons):
    payload = b"\x03\xea" + reasons.encode()
    return bytes([0x88, len(payload)]) + payload


def long_header(opcode, length, fin=True):
    """A masked frame header announcing length in the 8-byte form."""
    return bytes([(0x80 if fin else 0) | opcode, 0xFF]) + struct.pack(">Q", length) + b"\x01\x02\x03\x04"


class Frames(ServiceTestCase):

    def setUp(self):
        self.ws = ws_connect()

    def tearDown(self):
        self.ws.close()

    def test_ping_between_messages_and_pong_ignored(self):
        self.ws.send(frame(9, b"abc"))
        self.assertEqual(self.ws.recv_raw_frame(), b"\x8a\x03abc")
        self.ws.send(frame(10, b"unasked") + frame(1, b"m"))
        fin, opcode, _ = self.ws.recv_frame()
        self.assertEqual((fin, opcode), (True, 1))

    def test_ping_between_fragments(self):
        self.ws.send(frame(2, b"one-", fin=False) + frame(9, b"xyz"))
        self.assertEqual(self.ws.recv_raw_frame(), b"\x8a\x03xyz")
        self.ws.send(frame(0, b"two", fin=False) + frame(0, b"-three"))
        fin, opcode, _ = self.ws.recv_frame()
        self.assertEqual((fin, opcode), (True, 2))
        self.service.wait_stdout(r"one-two-three ")  # printed whole, on one line

    def test_text_that_is_not_utf8_is_answered(self):
        self.ws.send(frame(1, b"\xff\xfe"))
        fin, opcode, _ = self.ws.recv_frame()
        self.assertEqual((fin, opcode), (True, 1))


class CloseFrames(ServiceTestCase):

    def exchange(self, data):
        ws = ws_connect()
        try:
            ws.send(data)
            ws.sock.settimeout(harness.IO_TIMEOUT)
            return harness.recv_until_close(ws.sock)
        finally:
            ws.close()

    def test_close_answers(self):
        cases = {
            "1000 and a reason": (struct.pack(">H", 1000) + b"bye", b"\x88\x02\x03\xe8"),
            "empty": (b"", b"\x88\x00"),
            "one byte": (b"\x03", b"\x88\x00"),
            "3000": (struct.pack(">H", 3000), b"\x88\x02\x0b\xb8"),
            "4999": (struct.pack(">H", 4999) + "€".encode(), b"\x88\x02\x13\x87"),
        }
        for code in (1004, 1005, 1006, 1015, 2999, 5000):
            cases[str(code)] = (struct.pack(">H", code), protocol_close("bad close code %d" % code))
        cases["reason not utf-8"] = (struct.pack(">H", 1000) + b"\xc0\xaf",
                                     protocol_close("invalid utf8 payload in close frame"))
        for name, (payload, want) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.exchange(frame(8, payload)), want)

    def test_protocol_error_closes(self):
        cases = {
            "unmasked": (frame(1, b"x", mask=False), "bad MASK"),
            "opcode 3 and RSV2": (frame(3, b"x", rsv=2), "RSV2 set, bad opcode 3"),
            "opcode 3, RSV2, unmasked": (frame(3, b"x", rsv=2, mask=False), "RSV2 set, bad opcode 3, bad MASK"),
            "long ping without FIN": (b"\x09\xfe\x00\x7e", "len > 125 for control, FIN not set on control"),
            "continuation first": (frame(0, b"x"), "continuation after FIN"),
            "text inside a message": (frame(1, b"a", fin=False) + frame(1, b"b"), "data before FIN"),
        }
        for name, (data, reasons) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.exchange(data), protocol_close(reasons))

    def test_read_limits(self):
        # A length with its top bit set: nothing is sent, the connection ends.
        self.assertEqual(self.exchange(long_header(2, 1 << 63)), b"")
        # A message past the service's bound: close 1009, no reason.
        self.assertEqual(self.exchange(long_header(1, 1024 * 1024 + 1)), b"\x88\x02\x03\xf1")
        self.assertEqual(self.exchange(frame(1, b"abc", fin=False) + long_header(0, 1024 * 1024 - 2)),
                         b"\x88\x02\x03\xf1")


class LongReply(ServiceTestCase):
    """Enough interfaces in this namespace to make the MAC list longer than
    the write buffer: the reply must still be one frame."""

    @classmethod
    def setUpClass(cls):
        cls.made = True
        for i in range(30):
            r = subprocess.run(["ip", "link", "add", "wsa%d" % i, "type", "veth", "peer", "name", "wsb%d" % i],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if r.returncode != 0:
                cls.made = False
                break
            for n in ("wsa%d" % i, "wsb%d" % i):
                subprocess.run(["ip", "link", "set", n, "up"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        super().setUpClass()

    def test_reply_over_1024_bytes_is_one_frame(self):
        if not self.made:
            self.skipTest("cannot add interfaces here")
        ws = ws_connect()
        try:
            ws.send_text("long")
            raw = ws.recv_raw_frame()
            self.assertEqual(raw[0], 0x81)
            self.assertEqual(raw[1], 126)
            length = struct.unpack(">H", raw[2:4])[0]
            self.assertGreater(length, 1024)
            self.assertEqual(len(raw), 4 + length)
            self.assertRegex(raw[4:].decode(), r"^([0-9a-f]{2}(:[0-9a-f]{2}){5})(,[0-9a-f]{2}(:[0-9a-f]{2}){5})+$")
            # Nothing else came with it: the next frame is the pong.
            ws.send(frame(9, b"after"))
            self.assertEqual(ws.recv_raw_frame(), b"\x8a\x05after")
        finally:
            ws.close()


if __name__ == "__main__":
    harness.main()
