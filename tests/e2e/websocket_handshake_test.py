"""The WebSocket handshake on the wire: the token rule, the Origin check, the
exact 101 answer, and offers that are ignored."""

import harness
from harness import ERROR_BODY, ServiceTestCase, accept_value, connect, frame, recv_exact, recv_http_head

ORIGIN = "https://wms.example.test"


def answer_for(key):
    return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: %s\r\n\r\n" % accept_value(key)).encode()


class HandshakeCase(ServiceTestCase):
    def handshake(self, request):
        """The answer's head, and the socket for more."""
        s = connect()
        s.sendall(request)
        return s, recv_http_head(s)

    def assert_refused(self, request):
        s, head = self.handshake(request)
        with s:
            self.assertTrue(head.startswith(b"HTTP/1.1 500 Internal Server Error\r\n"), head)
            self.assertEqual(recv_exact(s, 62), ERROR_BODY)

    def assert_accepted(self, request, key="dGhlIHNhbXBsZSBub25jZQ=="):
        s, head = self.handshake(request)
        with s:
            self.assertEqual(head, answer_for(key))
            self.assertEqual(len(head), 129)
            # The connection is a WebSocket now: a ping is answered.
            s.sendall(frame(9, b"ok?"))
            self.assertEqual(recv_exact(s, 5), b"\x8a\x03ok?")


class Handshake(HandshakeCase):
    # Blank entries between the others are skipped: the origin behind them counts.
    service_env = {"MAC_SERVICE_ALLOWED_ORIGINS": "https://other.test,, ,\t," + ORIGIN}

    def test_token_rule(self):
        req = harness.upgrade_request
        accepted = {
            "connection list": req(connection="keep-alive, Upgrade"),
            "two connection lines": req(connection="keep-alive", extra=["Connection: upgrade"]),
            "upgrade in capitals": req(upgrade="WeBsOcKeT"),
            "version list": req(version="8, 13"),
            "tabs around": req(connection="\tUpgrade\t"),
        }
        refused = {
            "semicolon after token": req(connection="Upgrade;x=1"),
            "empty element drops the rest": req(connection="keep-alive, , Upgrade"),
            "upgrade with version": req(upgrade="websocket/13"),
            "no upgrade header": req(upgrade=None),
            "version 12": req(version="12"),
            "no version": req(version=None),
        }
        for name, request in accepted.items():
            with self.subTest(name):
                self.assert_accepted(request)
        for name, request in refused.items():
            with self.subTest(name):
                self.assert_refused(request)

    def test_origin_check(self):
        self.assert_accepted(harness.upgrade_request(origin=None))
        self.assert_accepted(harness.upgrade_request(origin=ORIGIN.upper()))
        self.assert_refused(harness.upgrade_request(origin="https://wms.example.test.evil"))
        self.assert_refused(harness.upgrade_request(origin="null"))

    def test_any_non_empty_key_is_used_unchanged(self):
        for key in ("x", "not-base64 but fine", "AAAAAAAAAAAAAAAAAAAAAA=="):
            with self.subTest(key):
                self.assert_accepted(harness.upgrade_request(key=key), key)

    def test_offers_are_ignored_and_rsv1_is_refused(self):
        request = harness.upgrade_request(extra=["Sec-WebSocket-Protocol: chat, superchat",
                                                 "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits"])
        s, head = self.handshake(request)
        with s:
            self.assertEqual(head, answer_for("dGhlIHNhbXBsZSBub25jZQ=="))
            s.sendall(frame(1, b"compressed?", rsv=4))
            self.assertEqual(recv_exact(s, 12), b"\x88\x0a\x03\xeaRSV1 set")
            self.assertEqual(harness.recv_until_close(s), b"")


class EmptyOriginList(HandshakeCase):
    service_env = {"MAC_SERVICE_ALLOWED_ORIGINS": " , "}

    def test_only_requests_without_origin_pass(self):
        self.assert_accepted(harness.upgrade_request(origin=None))
        for origin in (ORIGIN, "", "null"):
            with self.subTest(origin=origin):
                self.assert_refused(harness.upgrade_request(origin=origin))


if __name__ == "__main__":
    harness.main()
