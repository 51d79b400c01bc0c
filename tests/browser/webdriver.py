"""A small client for ChromeDriver's W3C WebDriver HTTP API, over urllib.

Only what the browser test needs: start chromedriver, open one headless
Chromium session, load a page, run a script, take a screenshot. Every wait is
bounded; the driver and the browser are ended with the session.
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
START_TIMEOUT = 30
CALL_TIMEOUT = 30

# Headless as root in a bare network namespace; nothing that phones home.
CHROMIUM_ARGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-dev-shm-usage",
    "--disable-quic",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--disable-features=Translate,OptimizationHints,MediaRouter",
    "--window-size=1000,760",
]


class WebDriverError(AssertionError):
    pass


def missing_tools():
    """The browser binaries that are not installed."""
    return [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """chromedriver plus one Chromium session with a fresh profile."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="chromium-profile-")
        self.port = _free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.session = None
        self.log = tempfile.TemporaryFile()
        self.driver = subprocess.Popen([CHROMEDRIVER, "--port=%d" % self.port, "--allowed-ips="],
                                       stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        try:
            self._wait_ready()
            caps = {"capabilities": {"alwaysMatch": {
                "browserName": "chrome",
                "pageLoadStrategy": "normal",
                "timeouts": {"pageLoad": CALL_TIMEOUT * 1000, "script": CALL_TIMEOUT * 1000},
                "goog:chromeOptions": {
                    "binary": CHROMIUM,
                    "args": CHROMIUM_ARGS + ["--user-data-dir=" + self.profile],
                },
            }}}
            self.session = self._call("POST", "/session", caps)["sessionId"]
        except BaseException:
            self.quit()
            raise

    def _wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.driver.poll() is not None:
                raise WebDriverError("chromedriver exited with %s: %s" % (self.driver.returncode, self.driver_log()))
            try:
                if self._call("GET", "/status", timeout=2).get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            time.sleep(0.05)
        raise WebDriverError("chromedriver not ready within %ss: %s" % (START_TIMEOUT, self.driver_log()))

    def _call(self, method, path, body=None, timeout=CALL_TIMEOUT):
        """One WebDriver command; returns its value or raises WebDriverError."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                answer = json.load(resp)
        except urllib.error.HTTPError as e:
            try:
                value = json.load(e).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError("%s %s: %s %s" % (method, path, value.get("error", e.code),
                                                   value.get("message", "")))
        return answer.get("value")

    def _session_call(self, method, path, body=None):
        return self._call(method, "/session/%s%s" % (self.session, path), body)

    def get(self, url):
        """Loads the page and waits until it has loaded."""
        self._session_call("POST", "/url", {"url": url})

    def execute(self, script, *args):
        """Runs a synchronous script in the page and returns its result."""
        return self._session_call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def wait_for(self, script, timeout, *args):
        """Polls the script until it returns a true value; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value or time.monotonic() >= deadline:
                return value
            time.sleep(0.05)

    def screenshot(self, path):
        """Writes a PNG of the page's viewport to path."""
        png = base64.b64decode(self._session_call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)

    def driver_log(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")[-4000:]

    def quit(self):
        if self.session:
            try:
                self._call("DELETE", "/session/%s" % self.session, timeout=10)
            except (OSError, WebDriverError):
                pass
            self.session = None
        # The browser runs in the driver's process group; end whatever is left.
        try:
            os.killpg(self.driver.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.driver.wait(10)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
