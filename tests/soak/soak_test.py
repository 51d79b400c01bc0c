"""Soak: many WebSocket connections open at once against the real binary.

Well-behaved clients send messages back to back (some fragmented, some with
pings between the fragments) and check every frame that comes back; others
vanish mid-frame or mid-handshake, or send garbage. Afterwards the service
must answer a new connection at once, every stdout line must be one of the
known forms, and its descriptors and threads must return to where they
started. SOAK_CONNECTIONS and SOAK_MESSAGES scale the run (slow builds).
"""

import asyncio
import os
import random
import re
import resource
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import HOST, PORT, READ_FAILURE, SEND_FAILURE, frame, upgrade_request  # noqa: E402

GOOD = int(os.environ.get("SOAK_CONNECTIONS", "1000"))
MESSAGES = int(os.environ.get("SOAK_MESSAGES", "20"))
# The misbehaving share, in proportion to the good clients.
MID_FRAME = max(4, GOOD // 10)
MID_HANDSHAKE = max(4, GOOD // 20)
GARBAGE_HTTP = max(4, GOOD // 20)
GARBAGE_WS = max(4, GOOD // 20)
STEP_TIMEOUT = float(os.environ.get("SOAK_STEP_TIMEOUT", "60"))
RUN_TIMEOUT = float(os.environ.get("SOAK_RUN_TIMEOUT", "300"))
SETTLE_TIMEOUT = 30

LOG_LINE = re.compile(r"\[MACWEB\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| (\d{3}) \| +\S+ \| +[0-9.]* \| "
                      r"(\S+) +\"(.*)\"")
ERROR_LINE = re.compile(r"Error #\d\d: .+")
STDERR_LINE = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: .+ on hijacked connection from .+ \(.+:\d+\)")
SANITIZER = re.compile(r"Sanitizer|runtime error:|LeakSanitizer|ThreadSanitizer")


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 4 * (GOOD + MID_FRAME + MID_HANDSHAKE + GARBAGE_HTTP + GARBAGE_WS) + 256
    if hard != resource.RLIM_INFINITY:
        want = min(want, hard)
    if soft == resource.RLIM_INFINITY or soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def counts(pid):
    return len(os.listdir("/proc/%d/fd" % pid)), len(os.listdir("/proc/%d/task" % pid))


def settle(pid, ok, timeout):
    """Polls the descriptor and thread counts until ok(counts) holds for a
    quarter of a second; returns the last counts."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while True:
        now = counts(pid)
        if now != last:
            last, since = now, time.monotonic()
        if ok(now) and time.monotonic() - since >= 0.25:
            return now
        if time.monotonic() > deadline:
            return now
        time.sleep(0.05)


def abort(writer):
    """Ends the connection with a reset instead of a clean close."""
    sock = writer.get_extra_info("socket")
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    writer.transport.abort()


async def read_head(reader):
    return await reader.readuntil(b"\r\n\r\n")


async def ws_open():
    reader, writer = await asyncio.open_connection(HOST, PORT)
    writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    writer.write(upgrade_request())
    head = await read_head(reader)
    if not head.startswith(b"HTTP/1.1 101 "):
        raise AssertionError("handshake refused: %r" % head)
    return reader, writer


def server_frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 126]) + struct.pack(">H", n)
    else:
        head = bytes([0x80 | opcode, 127]) + struct.pack(">Q", n)
    return head + payload


def script(client, count, rng):
    """The frames that one client sends, what must come back for them, and
    the payloads that must show on the console, in order."""
    sent, back, lines = [], [], []
    for j in range(count):
        opcode = 1 if rng.random() < 0.7 else 2
        payload = b"s%d.%d" % (client, j) + b"x" * rng.choice((0, 0, 10, 200, 2000))
        kind = rng.random()
        key = bytes(rng.getrandbits(8) for _ in range(4))
        if kind < 0.6 or len(payload) < 3:
            sent.append(frame(opcode, payload, key=key))
        else:
            a, b = sorted(rng.sample(range(1, len(payload)), 2))
            parts = [payload[:a], payload[a:b], payload[b:]]
            pings = kind >= 0.8
            for i, part in enumerate(parts):
                sent.append(frame(opcode if i == 0 else 0, part, fin=i == 2, key=key))
                if pings and i < 2:
                    ping = b"p%d.%d.%d" % (client, j, i)
                    sent.append(frame(9, ping, key=key))
                    back.append((10, ping))
        back.append((opcode, None))  # None: the MAC list
        lines.append(payload)
    return b"".join(sent), back, lines


class Soak(harness.ServiceTestCase):
    service_mode = "release"

    @classmethod
    def setUpClass(cls):
        raise_fd_limit()
        super().setUpClass()

    def test_soak(self):
        pid = self.service.proc.pid
        # The listening probe's connection ends first; then the counts hold.
        start = settle(pid, lambda c: True, 5)
        macs = self.probe()
        settle(pid, lambda c: c <= start, SETTLE_TIMEOUT)

        began = time.monotonic()
        report = asyncio.run(asyncio.wait_for(self.run_clients(macs), RUN_TIMEOUT))
        took = time.monotonic() - began
        print("soak: %d good clients x %d messages, peak %d open, %.1fs"
              % (GOOD, MESSAGES, report["peak"], took))
        self.assertGreaterEqual(report["peak"], GOOD)

        # A new connection is answered at once.
        t0 = time.monotonic()
        self.assertEqual(self.probe(), macs)
        self.assertLess(time.monotonic() - t0, 2.0)

        end = settle(pid, lambda c: c[0] <= start[0] and c[1] <= start[1], SETTLE_TIMEOUT)
        self.assertLessEqual(end[0], start[0], "descriptors: started with %d, now %d" % (start[0], end[0]))
        self.assertLessEqual(end[1], start[1], "threads: started with %d, now %d" % (start[1], end[1]))

        self.check_console(report["lines"], macs)
        self.assertIsNone(self.service.proc.poll(), "the service ended")

    def probe(self):
        ws = harness.ws_connect()
        try:
            ws.send_text("probe")
            fin, opcode, payload = ws.recv_frame()
            self.assertEqual((fin, opcode), (True, 1))
            ws.send(frame(8, b"\x03\xe8"))
            self.assertEqual(ws.recv_raw_frame(), b"\x88\x02\x03\xe8")
            return payload
        finally:
            ws.close()

    async def run_clients(self, macs):
        rng = random.Random(int(os.environ.get("SOAK_SEED", "20241")))
        opened = asyncio.Event()
        state = {"open": 0, "peak": 0, "want": GOOD + MID_FRAME + GARBAGE_WS}
        lines = {}

        def up():
            state["open"] += 1
            state["peak"] = max(state["peak"], state["open"])
            if state["open"] >= state["want"]:
                opened.set()

        async def gate():
            await asyncio.wait_for(opened.wait(), STEP_TIMEOUT)

        async def good(i, seed):
            r = random.Random(seed)
            data, back, payloads = script(i, MESSAGES, r)
            lines[i] = payloads
            reader, writer = await ws_open()
            up()
            await gate()
            writer.write(data)
            want = b"".join(server_frame(op, macs if p is None else p) for op, p in back)
            got = await asyncio.wait_for(reader.readexactly(len(want)), STEP_TIMEOUT)
            if got != want:
                raise AssertionError("client %d: replies differ from what was sent" % i)
            if r.random() < 0.5:
                writer.write(frame(8, b"\x03\xe8bye"))
                answer = await asyncio.wait_for(reader.read(), STEP_TIMEOUT)
                if answer != b"\x88\x02\x03\xe8":
                    raise AssertionError("client %d: close answer %r" % (i, answer))
            writer.close()

        async def mid_frame(i, seed):
            r = random.Random(seed)
            data, back, payloads = script(i, 2, r)
            lines[i] = payloads
            reader, writer = await ws_open()
            up()
            await gate()
            cut = frame(1, b"never printed %d" % i + b"z" * 300)
            writer.write(data + cut[:r.randrange(1, len(cut))])
            want = b"".join(server_frame(op, macs if p is None else p) for op, p in back)
            got = await asyncio.wait_for(reader.readexactly(len(want)), STEP_TIMEOUT)
            if got != want:
                raise AssertionError("client %d: replies differ" % i)
            abort(writer) if i % 2 else writer.close()

        async def mid_handshake(i, seed):
            r = random.Random(seed)
            request = upgrade_request()
            reader, writer = await asyncio.open_connection(HOST, PORT)
            # Part of the head, or all of it and gone before the answer.
            writer.write(request[:r.randrange(1, len(request) + 1)])
            await writer.drain()
            await asyncio.sleep(r.random() * 0.05)
            abort(writer) if i % 2 else writer.close()

        async def garbage_http(i, seed):
            r = random.Random(seed)
            reader, writer = await asyncio.open_connection(HOST, PORT)
            junk = bytes(r.choice(b"\x00\x01\x7f ABC:/\r\n\t\xff") for _ in range(r.randrange(1, 400)))
            writer.write(junk + b"\r\n\r\n")
            # The server answers what it cannot parse and closes; a kept-open
            # parse of a valid-looking line is ended from here.
            try:
                await asyncio.wait_for(reader.read(65536), 5)
            except (asyncio.TimeoutError, ConnectionError):
                pass
            writer.close()

        hostile = [
            frame(1, b"x", rsv=4),
            frame(3, b"x"),
            frame(1, b"x", mask=False),
            b"\x09\xfe\x00\x7e",
            frame(0, b"x"),
            frame(1, b"a", fin=False) + frame(1, b"b"),
            bytes([0x82, 0xFF]) + struct.pack(">Q", 1 << 63) + b"\x01\x02\x03\x04",
            bytes([0x81, 0xFF]) + struct.pack(">Q", 1 << 40) + b"\x01\x02\x03\x04",
            frame(8, struct.pack(">H", 1005)),
        ]

        async def garbage_ws(i, seed):
            reader, writer = await ws_open()
            up()
            await gate()
            writer.write(hostile[i % len(hostile)])
            # Every one of these ends the connection from the server's side.
            try:
                await asyncio.wait_for(reader.read(), STEP_TIMEOUT)
            except ConnectionError:
                pass
            writer.close()

        kinds = [good] * GOOD + [mid_frame] * MID_FRAME + [garbage_ws] * GARBAGE_WS
        rng.shuffle(kinds)
        others = [mid_handshake] * MID_HANDSHAKE + [garbage_http] * GARBAGE_HTTP
        tasks = [asyncio.create_task(k(i, rng.getrandbits(32))) for i, k in enumerate(kinds)]
        extra = [asyncio.create_task(k(len(kinds) + i, rng.getrandbits(32))) for i, k in enumerate(others)]
        results = await asyncio.gather(*tasks, *extra, return_exceptions=True)
        failures = [(i, r) for i, r in enumerate(results) if isinstance(r, BaseException)]
        if failures:
            raise AssertionError("%d clients failed, first: %r" % (len(failures), failures[:5]))
        return {"peak": state["peak"], "lines": lines}

    def check_console(self, expected, macs):
        """Every stdout line is a known form, each message line shows once and
        in its client's order, and each ended WebSocket left its lines."""
        self.service.out.wait_for(lambda d: False, 0.5)
        text = self.service.stdout_bytes()
        self.assertTrue(text.endswith(b"\n"), "stdout ends inside a line")
        tail = b" " + macs
        fixed = {harness.BANNER.encode(), harness.SEPARATOR.encode(), harness.READY.encode()}
        owners = {}
        for i, payloads in expected.items():
            for j, p in enumerate(payloads):
                owners[p] = (i, j)
        seen = {}
        read_failures = send_failures = ok_logs = hijacked_logs = 0
        last = None
        for line in text[:-1].split(b"\n"):
            if line in fixed or line == b"probe" + tail:
                pass
            elif line == READ_FAILURE.encode():
                read_failures += 1
            elif line == SEND_FAILURE.encode():
                send_failures += 1
            elif line.endswith(tail) and line[:-len(tail)] in owners:
                i, j = owners[line[:-len(tail)]]
                self.assertNotIn((i, j), seen, "message line twice: %r" % line)
                self.assertEqual(seen.get(i, -1), j - 1, "client %d's lines out of order" % i)
                seen[(i, j)] = True
                seen[i] = j
            elif LOG_LINE.fullmatch(line.decode("utf-8", "replace")):
                m = LOG_LINE.fullmatch(line.decode())
                self.assertEqual((m.group(1), m.group(2), m.group(3)), ("200", "GET", "/getMac"), line)
                ok_logs += 1
            elif ERROR_LINE.fullmatch(line.decode("utf-8", "replace")):
                self.assertIsNotNone(last and LOG_LINE.fullmatch(last.decode("utf-8", "replace")),
                                     "error line not behind a request-log line")
                self.assertIn(b"hijacked", line)
                hijacked_logs += 1
            else:
                self.fail("unknown or torn stdout line: %r" % line[:200])
            last = line
        missing = [p for p, (i, j) in owners.items() if (i, j) not in seen]
        self.assertEqual(missing[:5], [], "%d messages never printed" % len(missing))
        # Each upgraded connection ends with one failure line and then one
        # request-log line; upgrades that failed after the take-over carry the
        # recorded error instead. The probes count too.
        print("soak: %d message lines, %d read failures, %d send failures, %d failed upgrades, %d log lines"
              % (len(owners), read_failures, send_failures, hijacked_logs, ok_logs))
        self.assertEqual(read_failures + send_failures + hijacked_logs, ok_logs)
        self.assertGreaterEqual(read_failures, GOOD + MID_FRAME + GARBAGE_WS)
        self.assertLessEqual(hijacked_logs, MID_HANDSHAKE)

        err = self.service.stderr()
        self.assertIsNone(SANITIZER.search(err), err[:4000])
        for line in err.splitlines():
            self.assertRegex(line, STDERR_LINE, "unknown or torn stderr line")


if __name__ == "__main__":
    # Leave without interpreter finalization: it can hang on the import lock
    # when a pipe reader thread of a stopped service is still winding down.
    ok = unittest.main(verbosity=2, exit=False).result.wasSuccessful()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0 if ok else 1)
