"""The /getMac endpoint: messages, their console lines, the ends of a connection."""

import re
import struct
import subprocess
import time
import unittest

import harness
from harness import ERROR_BODY, READ_FAILURE, ServiceTestCase, connect, frame, ws_connect

LOG_200 = r"\[MACWEB\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| +\S+ \| +127\.0\.0\.1 \| GET +\"/getMac\"\n"
LOG_500 = LOG_200.replace("200", "500")
ORIGIN = "http://login.example.test:8080"


class Messages(ServiceTestCase):
    service_env = {"MAC_SERVICE_ALLOWED_ORIGINS": " https://other.test , " + ORIGIN.upper()}

    @classmethod
    def setUpClass(cls):
        # Wine leaves the loopback out of its list: give the namespace a link
        # with an address so every reply has content.
        subprocess.run(["ip", "link", "add", "vm0", "type", "veth", "peer", "name", "vm1"], check=True)
        super().setUpClass()

    def setUp(self):
        self.ws = ws_connect()

    def tearDown(self):
        self.ws.close()

    def mac_list(self):
        self.ws.send_text("probe")
        return self.ws.recv_frame()[2]

    def test_handshake_answer_is_exact(self):
        self.assertEqual(self.ws.response,
                         b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")

    def test_text_binary_and_empty_messages_get_the_list_in_their_type(self):
        macs = self.mac_list()
        self.assertTrue(macs)
        for opcode, payload in ((1, b"hello"), (2, b"\x00\xffraw"), (1, b"")):
            with self.subTest(opcode=opcode, payload=payload):
                self.ws.send(frame(opcode, payload))
                self.assertEqual(self.ws.recv_frame(), (True, opcode, macs))
        # The lines of an earlier test's connection may come in between.
        for line in (b"\nhello ", b"\n\x00\xffraw ", b"\n "):
            expected = line + macs + b"\n"
            self.assertTrue(self.service.out.wait_for(lambda d: expected in d, harness.IO_TIMEOUT), expected)

    def test_fragments_with_a_ping_between_are_one_message(self):
        macs = self.mac_list()
        self.ws.send(frame(1, b"frag-", fin=False))
        self.ws.send(frame(9, b"abc"))
        self.assertEqual(self.ws.recv_frame(), (True, 10, b"abc"))
        self.ws.send(frame(0, b"men", fin=False) + frame(0, b"ted\nsecond line"))
        self.assertEqual(self.ws.recv_frame(), (True, 1, macs))
        self.service.wait_stdout(re.escape("frag-mented\nsecond line " + macs.decode() + "\n"))

    def test_back_to_back_messages_are_answered_in_order(self):
        macs = self.mac_list()
        self.ws.send(b"".join(frame(1 + i % 2, b"m%d" % i) for i in range(20)))
        for i in range(20):
            self.assertEqual(self.ws.recv_frame(), (True, 1 + i % 2, macs))

    def test_ping_alone_gets_a_pong_and_no_line(self):
        probes = self.service.stdout().count("\nprobe ")
        self.ws.send(frame(9, b"ping-payload"))
        self.assertEqual(self.ws.recv_frame(), (True, 10, b"ping-payload"))
        macs = self.mac_list()
        # Lines come in order: once the next message's line is out, a line for
        # the ping would be out too.
        self.service.wait_stdout(re.escape("\nprobe " + macs.decode() + "\n"), count=probes + 1)
        self.assertNotIn("ping-payload", self.service.stdout())

    def test_long_reply_payload_arrives_as_one_frame(self):
        self.ws.send(frame(1, b"x" * 70000))
        fin, opcode, payload = self.ws.recv_frame()
        self.assertEqual((fin, opcode), (True, 1))

    def test_allowed_origin_passes_in_any_case(self):
        ws_connect(origin=ORIGIN).close()


class ConnectionEnds(ServiceTestCase):
    service_env = {"MAC_SERVICE_ALLOWED_ORIGINS": ORIGIN}

    def test_close_frame_is_answered_then_read_failure_then_log_line(self):
        ws = ws_connect()
        ws.send(frame(8, struct.pack(">H", 1000) + b"bye"))
        self.assertEqual(ws.recv_raw_frame(), b"\x88\x02\x03\xe8")
        ws.expect_closed()
        ws.close()
        self.service.wait_stdout(READ_FAILURE + r"\n" + LOG_200)

    def test_break_in_the_middle_of_a_message(self):
        before = self.service.stdout().count(READ_FAILURE)
        ws = ws_connect()
        ws.send(frame(1, b"partial-message", fin=False) + frame(0, b"cut")[:3])
        time.sleep(0.2)
        ws.close()
        self.service.wait_stdout(READ_FAILURE, count=before + 1)
        self.assertNotIn("partial-message", self.service.stdout())

    def test_refused_handshakes_get_the_error_answer(self):
        cases = {
            "plain GET": ("GET /getMac HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n").encode(),
            "version 12": harness.upgrade_request(version="12"),
            "no key": harness.upgrade_request(key=None),
            "empty key": harness.upgrade_request(key=""),
            "origin not allowed": harness.upgrade_request(origin="http://evil.test"),
        }
        failures = self.service.stdout().count(READ_FAILURE)
        for name, request in cases.items():
            with self.subTest(name):
                count = len(re.findall(LOG_500, self.service.stdout()))
                with connect() as s:
                    s.sendall(request)
                    head = harness.recv_http_head(s)
                    self.assertTrue(head.startswith(b"HTTP/1.1 500 Internal Server Error\r\n"), head)
                    self.assertIn(b"\r\nContent-Type: application/json; charset=utf-8\r\n", head)
                    self.assertIn(b"\r\nContent-Length: 62\r\n", head)
                    self.assertEqual(harness.recv_exact(s, 62), ERROR_BODY)
                self.service.wait_stdout(LOG_500, count=count + 1)
        self.assertEqual(self.service.stdout().count(READ_FAILURE), failures)

    def test_data_behind_the_handshake_closes_without_answer(self):
        with connect() as s:
            s.sendall(harness.upgrade_request() + frame(1, b"early"))
            self.assertEqual(harness.recv_until_close(s), b"")
        self.service.wait_stdout(r"\[MACWEB-debug\] \[WARNING\] Headers were already written. "
                                 r"Wanted to override status code 200 with 500\n")
        self.service.wait_stdout(LOG_200 + r"Error #01: http: connection has been hijacked\n")
        self.service.wait_stderr(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: .* on hijacked connection from ")
        self.assertNotIn("early", self.service.stdout())


if __name__ == "__main__":
    harness.main()
