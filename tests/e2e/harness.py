"""End-to-end harness: the real mac-service binary in this network namespace.

Every test file runs under run_in_netns.sh, so 127.0.0.1:8888 is its own.
MAC_SERVICE_BIN names the binary; a .exe runs under Wine with a private copy
of the prefix in MAC_SERVICE_WINE_PREFIX, so its wineserver lives here too.
"""

import base64
import hashlib
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HOST = "127.0.0.1"
PORT = 8888
BIN = os.environ.get("MAC_SERVICE_BIN", "")
IS_WINE = BIN.lower().endswith(".exe")
# Wine starts slowly and the kernel's network lock can stall for seconds.
START_TIMEOUT = 90 if IS_WINE else 30
IO_TIMEOUT = 30

BANNER = "仓储登录安全插件启动中...."
SEPARATOR = "=" * 67
READY = "启动完毕！！请在浏览器刷新仓储登录页面；即可通过账号密码登录~~"
READ_FAILURE = "获取MAC地址失败"
SEND_FAILURE = "mac地址传输失败,请检查"
ERROR_BODY = '{"msg":"服务端无法正常连接， 请联系管理员..."}'.encode()
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class _Collector(threading.Thread):
    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.data = bytearray()
        self.cond = threading.Condition()
        self.closed = False
        self.start()

    def run(self):
        while True:
            chunk = self.pipe.read1(65536) if hasattr(self.pipe, "read1") else self.pipe.read(4096)
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def wait_for(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate(bytes(self.data)):
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    return predicate(bytes(self.data))
                self.cond.wait(left)
            return True


class Service:
    """One running mac-service process."""

    def __init__(self, env=None, mode=None, stdout=subprocess.PIPE):
        self.env = dict(os.environ)
        self.env.pop("MAC_SERVICE_MODE", None)
        self.env.pop("MAC_SERVICE_ALLOWED_ORIGINS", None)
        if mode is not None:
            self.env["MAC_SERVICE_MODE"] = mode
        self.env.update(env or {})
        self.wine_prefix = None
        cmd = [BIN]
        if IS_WINE:
            self.wine_prefix = tempfile.mkdtemp(prefix="wine-")
            shutil.rmtree(self.wine_prefix)
            # Hard links make the copy instant; the registry files, which
            # Wine rewrites, are copied for real.
            template = os.environ["MAC_SERVICE_WINE_PREFIX"]
            shutil.copytree(template, self.wine_prefix, symlinks=True, copy_function=os.link)
            for name in os.listdir(template):
                if name.endswith(".reg"):
                    os.unlink(os.path.join(self.wine_prefix, name))
                    shutil.copy2(os.path.join(template, name), self.wine_prefix)
            self.env["WINEPREFIX"] = self.wine_prefix
            self.env["WINEDEBUG"] = "-all"
            cmd = ["wine", BIN]
        self.proc = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=stdout, stderr=subprocess.PIPE)
        self.out = _Collector(self.proc.stdout) if stdout == subprocess.PIPE else None
        self.err = _Collector(self.proc.stderr)

    def wait_listening(self, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("service exited early with %s; stderr: %r"
                                     % (self.proc.returncode, self.stderr()))
            try:
                with socket.create_connection((HOST, PORT), timeout=2):
                    return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError("service did not listen within %ss" % timeout)

    def stdout(self):
        return bytes(self.out.data).decode("utf-8", "replace") if self.out else ""

    def stdout_bytes(self):
        return bytes(self.out.data)

    def stderr(self):
        return bytes(self.err.data).decode("utf-8", "replace")

    def wait_stdout(self, pattern, timeout=IO_TIMEOUT, count=1):
        """Waits until the pattern (a regex) occurs count times on stdout."""
        rx = re.compile(pattern)
        ok = self.out.wait_for(lambda d: len(rx.findall(d.decode("utf-8", "replace"))) >= count, timeout)
        if not ok:
            raise AssertionError("stdout never showed %r; it holds %r" % (pattern, self.stdout()))

    def wait_stderr(self, pattern, timeout=IO_TIMEOUT):
        rx = re.compile(pattern)
        if not self.err.wait_for(lambda d: rx.search(d.decode("utf-8", "replace")) is not None, timeout):
            raise AssertionError("stderr never showed %r; it holds %r" % (pattern, self.stderr()))

    def wait_exit(self, timeout=START_TIMEOUT):
        """Waits for the process to end and for both streams to be read to their end."""
        code = self.proc.wait(timeout)
        for c in (self.out, self.err):
            if c:
                c.wait_for(lambda d: False, IO_TIMEOUT if not IS_WINE else 2)
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            pass
        if self.wine_prefix:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            shutil.rmtree(self.wine_prefix, ignore_errors=True)
        for c in (self.out, self.err):
            if c:
                c.wait_for(lambda d: False, 0) if c.closed else None


def connect(timeout=IO_TIMEOUT):
    s = socket.create_connection((HOST, PORT), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return bytes(data)


def recv_until_close(sock, limit=16 * 1024 * 1024):
    data = bytearray()
    while len(data) < limit:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return bytes(data)


def recv_http_head(sock):
    data = bytearray()
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(1)
        if not chunk:
            raise EOFError("connection closed inside the head: %r" % bytes(data))
        data += chunk
    return bytes(data)


def http_exchange(raw, timeout=IO_TIMEOUT):
    """Sends raw bytes, returns everything until the server closes."""
    with connect(timeout) as s:
        s.sendall(raw)
        return recv_until_close(s)


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + WS_GUID).digest()).decode()


def upgrade_request(path="/getMac", key="dGhlIHNhbXBsZSBub25jZQ==", origin=None, extra=None,
                    version="13", connection="Upgrade", upgrade="websocket"):
    lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:8888"]
    if upgrade is not None:
        lines.append("Upgrade: %s" % upgrade)
    if connection is not None:
        lines.append("Connection: %s" % connection)
    if key is not None:
        lines.append("Sec-WebSocket-Key: %s" % key)
    if version is not None:
        lines.append("Sec-WebSocket-Version: %s" % version)
    if origin is not None:
        lines.append("Origin: %s" % origin)
    lines += extra or []
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def frame(opcode, payload=b"", fin=True, mask=True, rsv=0, key=b"\x11\x22\x33\x44", length_form=None):
    """One client frame; length_form forces 126 or 127."""
    b0 = (0x80 if fin else 0) | (rsv << 4) | opcode
    n = len(payload)
    form = length_form or (n if n < 126 else 126 if n < 65536 else 127)
    head = bytearray([b0])
    m = 0x80 if mask else 0
    if form < 126:
        head.append(m | n)
    elif form == 126:
        head.append(m | 126)
        head += struct.pack(">H", n)
    else:
        head.append(m | 127)
        head += struct.pack(">Q", n)
    if mask:
        head += key
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return bytes(head) + payload


class WsClient:
    def __init__(self, sock, response):
        self.sock = sock
        self.response = response

    def send(self, data):
        self.sock.sendall(data)

    def send_text(self, text):
        self.send(frame(1, text.encode() if isinstance(text, str) else text))

    def send_binary(self, data):
        self.send(frame(2, data))

    def recv_frame(self):
        """(fin, opcode, payload) of the next server frame."""
        b0, b1 = recv_exact(self.sock, 2)
        if b1 & 0x80:
            raise AssertionError("server frame is masked")
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", recv_exact(self.sock, 2))[0]
        elif n == 127:
            n = struct.unpack(">Q", recv_exact(self.sock, 8))[0]
        return bool(b0 & 0x80), b0 & 0x0F, recv_exact(self.sock, n)

    def recv_raw_frame(self):
        """The next server frame's exact bytes."""
        head = recv_exact(self.sock, 2)
        n = head[1] & 0x7F
        ext = b""
        if n == 126:
            ext = recv_exact(self.sock, 2)
            n = struct.unpack(">H", ext)[0]
        elif n == 127:
            ext = recv_exact(self.sock, 8)
            n = struct.unpack(">Q", ext)[0]
        return head + ext + recv_exact(self.sock, n)

    def expect_closed(self, timeout=IO_TIMEOUT):
        """Asserts that the server ends the TCP connection with nothing more sent."""
        self.sock.settimeout(timeout)
        rest = recv_until_close(self.sock)
        if rest:
            raise AssertionError("expected the end of the connection, got %r" % rest)

    def close(self):
        self.sock.close()


def ws_connect(path="/getMac", **kw):
    s = connect()
    s.sendall(upgrade_request(path, **kw))
    head = recv_http_head(s)
    if not head.startswith(b"HTTP/1.1 101 "):
        s.close()
        raise AssertionError("handshake refused: %r" % head)
    return WsClient(s, head)


class ServiceTestCase(unittest.TestCase):
    """One service for the whole class; set env/mode in the class."""

    service_env = None
    service_mode = None

    @classmethod
    def setUpClass(cls):
        cls.service = Service(env=cls.service_env, mode=cls.service_mode)
        try:
            cls.service.wait_listening()
        except Exception:
            cls.service.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()


def main():
    # Leave without interpreter finalization: the pipe readers of stopped
    # services may still be winding down, and finalization can hang on them.
    result = unittest.main(verbosity=2, exit=False).result
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0 if result.wasSuccessful() else 1)
