"""The login page's real client: headless Chromium against the service.

Runs under run_in_netns.sh: the service, the page's web server, chromedriver
and Chromium all live in one network namespace, so nothing leaves it. The
page is served from 127.0.0.1:8765, whose origin the service allows, and the
same page from 127.0.0.1:8766, whose origin it does not.
"""

import functools
import http.server
import os
import re
import sys
import threading
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import mac_list_test  # noqa: E402  (the kernel's list of this namespace's links)
import webdriver  # noqa: E402

ALLOWED_PORT = 8765
REFUSED_PORT = 8766
ALLOWED_ORIGIN = "http://127.0.0.1:%d" % ALLOWED_PORT
TEXT = "login page: mac?"
BINARY = b"bin\x00\xff\x80 raw"
# Addresses given to this namespace's links; the replies must carry them.
LINKS = {"bv0": "02:00:00:00:0b:01", "bv1": "02:00:00:00:0b:02", "bt0": "0a:bc:de:f0:12:34"}
WAIT = 20

LOG_TAIL = rb"\[MACWEB\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| %d \| +\S+ \| +127\.0\.0\.1 \| GET +\"/getMac\"\n"
LOG_200 = LOG_TAIL % 200
LOG_500 = LOG_TAIL % 500

# Every cell of the page's table, by id.
READ_PAGE = """
const out = {};
for (const td of document.querySelectorAll("td[id]")) out[td.id] = td.textContent;
return out;
"""


def add_links():
    mac_list_test.sh("ip", "link", "add", "bv0", "type", "veth", "peer", "name", "bv1")
    mac_list_test.sh("ip", "tuntap", "add", "dev", "bt0", "mode", "tap")
    for name, address in LINKS.items():
        mac_list_test.sh("ip", "link", "set", name, "address", address)
    mac_list_test.sh("ip", "link", "set", "bv0", "up")


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_page(port):
    handler = functools.partial(_QuietHandler, directory=os.path.join(HERE, "page"))
    server = http.server.ThreadingHTTPServer((harness.HOST, port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def page_url(port):
    return "http://127.0.0.1:%d/?%s" % (port, urllib.parse.urlencode({"text": TEXT, "binary": BINARY.hex()}))


class LoginPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = webdriver.missing_tools()
        if missing:
            raise AssertionError("not installed: %s (packages chromium and chromium-driver; "
                                 "scripts/test-all.sh installs them)" % ", ".join(missing))
        add_links()
        cls.service = harness.Service(env={"MAC_SERVICE_ALLOWED_ORIGINS": ALLOWED_ORIGIN})
        cls.servers = []
        cls.browser = None
        try:
            cls.service.wait_listening()
            cls.servers = [serve_page(ALLOWED_PORT), serve_page(REFUSED_PORT)]
            cls.browser = webdriver.Browser()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.quit()
        for server in cls.servers:
            server.shutdown()
            server.server_close()
        cls.service.stop()

    def setUp(self):
        # Only what the service prints from here on belongs to this test.
        self.offset = len(self.service.stdout_bytes())

    def tail(self):
        return self.service.stdout_bytes()[self.offset:]

    def wait_tail(self, pattern):
        rx = re.compile(pattern)
        if not self.service.out.wait_for(lambda d: rx.search(d[self.offset:]) is not None, WAIT):
            self.fail("stdout never showed %r; since the page loaded it holds %r" % (pattern, self.tail()))

    def wait_page(self, script):
        """Waits until the script is true in the page; returns the page's table."""
        self.browser.wait_for(script, WAIT)
        return self.browser.execute(READ_PAGE)

    def test_allowed_origin_gets_the_list_as_text_and_as_bytes(self):
        expected = ",".join(mac_list_test.kernel_mac_list())
        for address in LINKS.values():
            self.assertIn(address, expected)
        line = lambda payload: re.escape(payload + b" " + expected.encode() + b"\n")
        try:
            self.browser.get(page_url(ALLOWED_PORT))
            page = self.wait_page("return document.getElementById('binary-type').textContent !== ''"
                                  " || document.getElementById('close').textContent !== ''")
            self.assertEqual(page["events"], "open message message", page)
            self.assertEqual((page["text-reply"], page["text-type"]), (expected, "string"))
            self.assertEqual(page["binary-reply"], expected.encode().hex())
            self.assertEqual(page["binary-type"], "ArrayBuffer %d" % len(expected))
            self.wait_tail(line(TEXT.encode()) + line(BINARY))

            self.browser.execute("window.closeSocket()")
            page = self.wait_page("return document.getElementById('close').textContent !== ''")
            # The service answers the page's close frame with its code.
            self.assertEqual(page["close"], "code 1000, clean")
            self.wait_tail(re.escape(harness.READ_FAILURE.encode()) + rb"\n" + LOG_200)
            self.assertRegex(self.tail(), b"^" + line(TEXT.encode()) + line(BINARY) +
                             re.escape(harness.READ_FAILURE.encode()) + rb"\n" + LOG_200 + b"$")
        finally:
            folder = os.environ.get("MAC_SERVICE_ARTIFACTS", os.getcwd())
            self.browser.screenshot(os.path.join(folder, "browser-allowed-origin.png"))

    def test_other_origin_cannot_open_the_socket(self):
        self.browser.get(page_url(REFUSED_PORT))
        page = self.wait_page("return document.getElementById('close').textContent !== ''")
        self.assertEqual(page["events"], "error close", page)
        self.assertEqual(page["close"], "code 1006, not clean")
        self.assertEqual((page["text-reply"], page["binary-reply"]), ("", ""))
        self.wait_tail(LOG_500)
        # The refusal is only answered to the page: no message line, no failure line.
        self.assertRegex(self.tail(), b"^" + LOG_500 + b"$")


if __name__ == "__main__":
    harness.main()
