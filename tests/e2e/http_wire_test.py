"""The HTTP server on the wire: its own replies byte for byte, expectations,
OPTIONS "*", keep-alive, framing of long replies and unread bodies."""

import re
import socket
import threading
import time
import unittest

import harness
from harness import ServiceTestCase, connect, http_exchange, recv_exact, recv_http_head, recv_until_close

FIELDS = b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
DATE = rb"Date: [A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT\r\n"
NOT_FOUND_11 = (rb"HTTP/1\.1 404 Not Found\r\nContent-Type: text/plain\r\n" + DATE +
                rb"Content-Length: 18\r\n\r\n404 page not found")
GET = b"GET /x HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n"
POST = b"POST /x HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n"


def own(status_text, body=None):
    return b"HTTP/1.1 " + status_text + FIELDS + (status_text if body is None else body)


def recv_reply(sock):
    """One reply framed with Content-Length."""
    head = recv_http_head(sock)
    m = re.search(rb"\r\nContent-Length: (\d+)\r\n", head)
    return head + (recv_exact(sock, int(m.group(1))) if m else b"")


TCP_CLOSE = 7  # the kernel's TCP states, as TCP_INFO gives them


def tcp_state(sock):
    return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]


def closed_soon(sock):
    sock.settimeout(5)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


class RequestLogCase(ServiceTestCase):
    """A service whose request-log lines a case can count."""
    service_mode = "release"
    _marks = 0

    def mark(self):
        """Sends a request of a path of its own and waits, bounded, for its
        request-log line; every line written before it has then arrived."""
        RequestLogCase._marks += 1
        line_end = '"/mark-%d"' % RequestLogCase._marks
        http_exchange(b"GET /mark-%d HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n" % RequestLogCase._marks)
        self.service.wait_stdout(re.escape(line_end) + r"\n")
        return line_end

    def request_log_lines_of(self, action):
        """The request-log lines that `action` leaves, whose requests are all
        answered when it returns: those between a mark before it and one
        after it, so that no late line of an earlier case counts."""
        first = self.mark()
        action()
        last = self.mark()
        lines = self.service.stdout().splitlines()
        start = next(i for i, l in enumerate(lines) if l.endswith(first))
        end = next(i for i, l in enumerate(lines) if l.endswith(last))
        return [l for l in lines[start + 1:end] if "[MACWEB] " in l]


class OwnReplies(RequestLogCase):

    def test_every_row_of_the_table(self):
        cases = [
            ("501", POST + b"Transfer-Encoding: gzip\r\n\r\n",
             b"HTTP/1.1 501 Not Implemented" + FIELDS + b"Unsupported transfer encoding", 121),
            ("400 no colon", GET[:-2] + b"No colon\r\n\r\n", own(b"400 Bad Request"), 103),
            ("400 two lengths", POST + b"Content-Length: 5\r\nContent-Length: 6\r\n\r\n", own(b"400 Bad Request"), 103),
            ("400 length past 2^64, a request behind it", POST + b"Content-Length: 18446744073709551616\r\n\r\n" + GET,
             own(b"400 Bad Request"), 103),
            ("400 version 1.10", b"GET / HTTP/1.10\r\nHost: a\r\n\r\n", own(b"400 Bad Request"), 103),
            ("400 DEL in a value", GET[:-2] + b"X: a\x7f\r\n\r\n", own(b"400 Bad Request"), 103),
            ("505 HTTP/2.0", b"GET / HTTP/2.0\r\nHost: a\r\n\r\n",
             own(b"505 HTTP Version Not Supported: unsupported protocol version"), 193),
            ("505 HTTP/0.9", b"GET / HTTP/0.9\r\nHost: a\r\n\r\n",
             own(b"505 HTTP Version Not Supported: unsupported protocol version"), 193),
            ("505 before the missing Host", b"GET / HTTP/2.0\r\n\r\n",
             own(b"505 HTTP Version Not Supported: unsupported protocol version"), 193),
            ("missing Host", b"GET / HTTP/1.1\r\n\r\n", own(b"400 Bad Request: missing required Host header"), 163),
            ("Host with a blank before the colon", b"GET / HTTP/1.1\r\nHost : a\r\n\r\n",
             own(b"400 Bad Request: missing required Host header"), 163),
            ("malformed Host", b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", own(b"400 Bad Request: malformed Host header"), 149),
            ("malformed Host slash", b"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n",
             own(b"400 Bad Request: malformed Host header"), 149),
            ("invalid header name", GET[:-2] + b"Two Words: x\r\n\r\n",
             own(b"400 Bad Request: invalid header name"), 145),
            ("malformed Host before the name", b"GET / HTTP/1.1\r\nHost: a b\r\nTwo Words: x\r\n\r\n",
             own(b"400 Bad Request: malformed Host header"), 149),
        ]
        def send_all():
            for name, raw, reply, size in cases:
                with self.subTest(name):
                    got = http_exchange(raw)
                    self.assertEqual(got, reply)
                    self.assertEqual(len(got), size)
        self.assertEqual(self.request_log_lines_of(send_all), [])

    def test_request_line_cut_off(self):
        with connect() as s:
            s.sendall(b"GE")
            s.shutdown(socket.SHUT_WR)
            self.assertEqual(recv_until_close(s), own(b"400 Bad Request"))

    def test_head_over_the_limit(self):
        raw = b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"v" * (1052672 + 100) + b"\r\n\r\n"
        with connect() as s:
            sender = threading.Thread(target=lambda: self._send_quietly(s, raw), daemon=True)
            sender.start()
            reply = recv_exact(s, 143)
            started = time.monotonic()
            self.assertEqual(reply, own(b"431 Request Header Fields Too Large"))
            self.assertTrue(closed_soon(s))
            # The write side was closed first; the close follows after about 500 ms.
            self.assertLess(time.monotonic() - started, 5)

    @staticmethod
    def _send_quietly(s, raw):
        try:
            s.sendall(raw)
        except OSError:
            pass

    def test_head_of_exactly_one_mebibyte_is_served(self):
        start = b"GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX: "
        raw = start + b"v" * (1048576 - len(start) - 4) + b"\r\n\r\n"
        self.assertEqual(len(raw), 1048576)
        got = http_exchange(raw)
        self.assertTrue(got.startswith(b"HTTP/1.1 404 Not Found\r\n"), got[:80])


class Replies(ServiceTestCase):
    service_mode = "release"

    def test_two_requests_back_to_back(self):
        with connect() as s:
            s.sendall(GET + GET)
            self.assertRegex(recv_reply(s), NOT_FOUND_11)
            self.assertRegex(recv_reply(s), NOT_FOUND_11)

    def test_keep_alive_on_1_0_and_1_1(self):
        keep10 = b"GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
        with connect() as s:
            for _ in range(2):
                s.sendall(keep10)
                reply = recv_reply(s)
                self.assertTrue(reply.startswith(b"HTTP/1.0 404 Not Found\r\n"))
                self.assertIn(b"\r\nConnection: keep-alive\r\n", reply)
            s.sendall(GET)
            self.assertRegex(recv_reply(s), NOT_FOUND_11)
        plain10 = http_exchange(b"GET /x HTTP/1.0\r\n\r\n")
        self.assertTrue(plain10.startswith(b"HTTP/1.0 404 Not Found\r\n"))
        self.assertNotIn(b"Connection:", plain10)

    def test_close_among_tokens_without_blanks(self):
        with connect() as s:
            s.sendall(GET[:-2] + b"Connection: keep-alive,close\r\n\r\n" + GET)
            self.assertIn(b"\r\nConnection: close\r\n", recv_reply(s))
            self.assertEqual(recv_until_close(s), b"")

    def test_head_gets_the_length_without_the_body(self):
        got = http_exchange(b"HEAD /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        self.assertRegex(got, rb"^HTTP/1\.1 404 Not Found\r\nContent-Type: text/plain\r\n" + DATE +
                         rb"Content-Length: 18\r\nConnection: close\r\n\r\n$")

    def test_long_redirect_goes_chunked(self):
        query = b"q=" + b"a" * 3000
        got = http_exchange(b"GET /getMac/?" + query + b" HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        head, _, body = got.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 301 Moved Permanently\r\n"))
        self.assertIn(b"\r\nTransfer-Encoding: chunked", head)
        self.assertNotIn(b"Content-Length", head)
        size, _, rest = body.partition(b"\r\n")
        n = int(size, 16)
        self.assertGreater(n, 2048)
        self.assertTrue(rest[:n].startswith(b'<a href="/getMac?' + query))
        self.assertEqual(rest[n:], b"\r\n0\r\n\r\n")

        got10 = http_exchange(b"GET /getMac/?" + query + b" HTTP/1.0\r\n\r\n")
        head10, _, body10 = got10.partition(b"\r\n\r\n")
        self.assertTrue(head10.startswith(b"HTTP/1.0 301 Moved Permanently\r\n"))
        self.assertNotIn(b"Transfer-Encoding", head10)
        self.assertNotIn(b"Content-Length", head10)
        self.assertTrue(body10.startswith(b'<a href="/getMac?' + query))

    def test_unread_bodies(self):
        with connect() as s:
            s.sendall(POST + b"Content-Length: 102400\r\n\r\n" + b"x" * 102400 + GET)
            first = recv_reply(s)
            self.assertRegex(first, NOT_FOUND_11)
            self.assertRegex(recv_reply(s), NOT_FOUND_11)
        with connect() as s:
            threading.Thread(target=lambda: OwnReplies._send_quietly(
                s, POST + b"Content-Length: 307200\r\n\r\n" + b"x" * 307200), daemon=True).start()
            reply = recv_reply(s)
            self.assertIn(b"\r\nConnection: close\r\n", reply)
            self.assertTrue(closed_soon(s))


class ExpectAndOptions(RequestLogCase):

    def test_100_continue_gets_no_interim_answer(self):
        with connect() as s:
            s.sendall(POST + b"Expect: 100-continue\r\nContent-Length: 5\r\n\r\n")
            reply = recv_reply(s)
            self.assertTrue(reply.startswith(b"HTTP/1.1 404 Not Found\r\n"), reply)
            self.assertIn(b"\r\nConnection: close\r\n", reply)
            s.shutdown(socket.SHUT_WR)
            self.assertEqual(recv_until_close(s), b"")

    def test_other_expectation_gets_417(self):
        def refused():
            got = http_exchange(GET[:-2] + b"Expect: something\r\n\r\n")
            self.assertRegex(got, rb"^HTTP/1\.1 417 Expectation Failed\r\nConnection: close\r\n" + DATE +
                             rb"Content-Length: 0\r\n\r\n$")
        self.assertEqual(self.request_log_lines_of(refused), [])

    def test_empty_expectation_is_served(self):
        got = http_exchange(GET[:-2] + b"Expect: \t\r\nConnection: close\r\n\r\n")
        self.assertTrue(got.startswith(b"HTTP/1.1 404 Not Found\r\n"), got[:80])

    def test_417_with_a_large_body_closes_gently(self):
        # The whole 417, the end of the stream, and only about 500 ms later
        # the server's close, which the unread body turns into a reset that
        # ends the client's socket. A close at once would race the 417.
        with connect() as s:
            threading.Thread(target=lambda: OwnReplies._send_quietly(
                s, POST + b"Expect: x\r\nContent-Length: 307200\r\n\r\n" + b"x" * 307200), daemon=True).start()
            self.assertRegex(recv_reply(s), rb"^HTTP/1\.1 417 Expectation Failed\r\nConnection: close\r\n" + DATE +
                             rb"Content-Length: 0\r\n\r\n$")
            s.settimeout(5)
            self.assertEqual(s.recv(1), b"")
            ended = time.monotonic()
            deadline = ended + 5
            while tcp_state(s) != TCP_CLOSE and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(tcp_state(s), TCP_CLOSE)
            self.assertGreater(time.monotonic() - ended, 0.3)

    def test_options_asterisk(self):
        def kept_open():
            with connect() as s:
                s.sendall(b"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n")
                self.assertRegex(recv_reply(s), rb"^HTTP/1\.1 200 OK\r\nContent-Length: 0\r\n" + DATE + rb"\r\n$")
                s.sendall(b"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n")  # still open
                self.assertTrue(recv_reply(s).startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertEqual(self.request_log_lines_of(kept_open), [])
        with connect() as s:
            s.sendall(b"OPTIONS * HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n" + b"x" * 5000)
            self.assertRegex(recv_reply(s), rb"^HTTP/1\.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n" +
                             DATE + rb"\r\n$")
            self.assertTrue(closed_soon(s))


if __name__ == "__main__":
    harness.main()
