"""The web engine on the wire: routes, the not-found answer, the redirect,
and the request-log line of each request read back from standard output."""

import re
import time
import unittest

import harness
from harness import ServiceTestCase, http_exchange

# A pipe, so no colours: tag, time, status, latency, client, method, path.
LOG_LINE = re.compile(
    r"\[MACWEB\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| (\d{3}) \| {0,12}(\S+) \| {0,15}(\S*) \| (\S+) +"
    r"(\"(?:[^\"\\\n]|\\.)*\")\n")


def latency_seconds(text):
    """The seconds a latency text stands for: 350ns, 15.6µs, 1.2ms, 2m3.5s, 1h0m5s."""
    units = {"h": 3600, "m": 60, "s": 1, "ms": 1e-3, "µs": 1e-6, "ns": 1e-9}
    parts = re.findall(r"(\d+(?:\.\d+)?)(h|ms|m|µs|ns|s)", text)
    if not parts or "".join(n + u for n, u in parts) != text:
        raise ValueError("not a latency: %r" % text)
    return sum(float(n) * units[u] for n, u in parts)


def parse_reply(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(": ")
        fields.setdefault(name, []).append(value)
    return status, fields, body


def request(method, target, extra=()):
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1:8888", "Connection: close"]
    lines += list(extra)
    return parse_reply(http_exchange(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")))


class EngineCase(ServiceTestCase):
    service_mode = "debug"

    def log_lines(self):
        return LOG_LINE.findall(self.service.stdout())

    def expect_log(self, count_before, status, method, path):
        """Waits for the next request-log line and checks it."""
        self.service.wait_stdout(LOG_LINE.pattern, count=count_before + 1)
        line = self.log_lines()[count_before]
        self.assertEqual(line[0], str(status))
        self.assertEqual(line[2], "127.0.0.1")
        self.assertEqual(line[3], method)
        self.assertEqual(line[4], path)
        return line


class NotFound(EngineCase):
    def test_every_miss_gets_the_404(self):
        cases = [("POST", "/getMac"), ("OPTIONS", "/getMac"), ("GET", "/getmac"), ("GET", "/getMac//"),
                 ("GET", "/"), ("DELETE", "/x")]
        for method, target in cases:
            with self.subTest(method=method, target=target):
                before = len(self.log_lines())
                status, fields, body = request(method, target)
                self.assertEqual(status, 404)
                self.assertEqual(fields["Content-Type"], ["text/plain"])
                self.assertEqual(fields["Content-Length"], ["18"])
                self.assertEqual(body, b"404 page not found")
                self.expect_log(before, 404, method, '"%s"' % target)

    def test_head_gets_no_body(self):
        for target in ("/getMac", "/getMac/"):
            with self.subTest(target=target):
                before = len(self.log_lines())
                status, fields, body = request("HEAD", target)
                self.assertEqual(status, 404)
                self.assertEqual(fields["Content-Length"], ["18"])
                self.assertEqual(body, b"")
                self.expect_log(before, 404, "HEAD", '"%s"' % target)

    def test_encoded_path_is_routed_by_its_decoded_form(self):
        before = len(self.log_lines())
        status, fields, body = request("GET", "/get%4Dac?x=1")
        # No upgrade headers: the route's handler gives the error answer.
        self.assertEqual(status, 500)
        self.assertEqual(body, harness.ERROR_BODY)
        self.expect_log(before, 500, "GET", '"/getMac?x=1"')

    def test_line_feed_in_the_path_is_escaped(self):
        before = len(self.log_lines())
        status, _, _ = request("GET", "/a%0Ab%22%5C%C3%A9%FF")
        self.assertEqual(status, 404)
        self.expect_log(before, 404, "GET", '"/a\\nb\\"\\\\\u00e9\\xff"')

    def test_forwarding_headers_are_ignored(self):
        before = len(self.log_lines())
        request("GET", "/nope", ["X-Forwarded-For: 10.1.2.3", "X-Real-IP: 10.9.9.9"])
        self.expect_log(before, 404, "GET", '"/nope"')

    def test_bare_question_mark_logs_no_query(self):
        before = len(self.log_lines())
        request("GET", "/nope?")
        self.expect_log(before, 404, "GET", '"/nope"')


class Redirect(EngineCase):
    def redirect(self, target, extra=()):
        before_out = self.service.stdout()
        status, fields, body = request("GET", target, extra)
        self.assertEqual(status, 301)
        self.assertEqual(fields["Content-Type"], ["text/html; charset=utf-8"])
        return before_out, fields["Location"][0], body

    def test_plain(self):
        before, location, body = self.redirect("/getMac/")
        self.assertEqual(location, "/getMac")
        self.assertEqual(body, b'<a href="/getMac">Moved Permanently</a>.\n\n')
        self.assertEqual(len(body), 42)
        self.service.wait_stdout(re.escape("[MACWEB-debug] redirecting request 301: /getMac --> /getMac\n"))

    def test_query_kept_and_escaped_in_the_body(self):
        _, location, body = self.redirect("/getMac/?a=1&b=2")
        self.assertEqual(location, "/getMac?a=1&b=2")
        self.assertEqual(body, b'<a href="/getMac?a=1&amp;b=2">Moved Permanently</a>.\n\n')

    def test_forwarded_prefix(self):
        cases = [("/api", "/api/getMac", "/api//getMac"), ("//x//y/", "/x/y/getMac", "/x/y//getMac"),
                 ("/a b!", "/ab/getMac", "/ab//getMac"), ("", "/getMac", "/getMac"), (".", "/getMac", "/getMac"),
                 ("./", "/getMac", "/getMac"),
                 # UTF-8 "é", sent as its two bytes, reaches the filter.
                 ("/\xc3\xa9t\xc3\xa9", "/t/getMac", "/t//getMac")]
        for prefix, expected, shown in cases:
            with self.subTest(prefix=prefix):
                _, location, _ = self.redirect("/getMac/", ["X-Forwarded-Prefix: " + prefix])
                self.assertEqual(location, expected)
                self.service.wait_stdout(
                    re.escape("redirecting request 301: %s --> %s\n" % (shown, shown)))
        # Of two header lines only the first counts.
        _, location, _ = self.redirect("/getMac/", ["X-Forwarded-Prefix: /one", "X-Forwarded-Prefix: /two"])
        self.assertEqual(location, "/one/getMac")

    def test_no_request_log_line(self):
        before = len(LOG_LINE.findall(self.service.stdout()))
        self.redirect("/getMac/")
        # A request after it is logged; the redirect in between is not.
        request("GET", "/after")
        self.service.wait_stdout(LOG_LINE.pattern, count=before + 1)
        time.sleep(0.2)
        lines = LOG_LINE.findall(self.service.stdout())
        self.assertEqual(len(lines), before + 1)
        self.assertEqual(lines[-1][4], '"/after"')


class WebSocketLog(EngineCase):
    service_mode = "release"

    def test_line_written_when_the_connection_ends(self):
        before = len(self.log_lines())
        ws = harness.ws_connect()
        # The handler started before the handshake's answer, and ends after
        # the close below: its latency covers at least this.
        opened = time.monotonic()
        ws.send_text("hi")
        ws.recv_frame()
        time.sleep(0.3)
        self.assertEqual(len(self.log_lines()), before, "no line while the connection is open")
        held = time.monotonic() - opened
        ws.close()
        line = self.expect_log(before, 200, "GET", '"/getMac"')
        self.assertGreaterEqual(latency_seconds(line[1]), held, line[1])
        self.assertNotIn("\x1b", self.service.stdout())


if __name__ == "__main__":
    harness.main()
