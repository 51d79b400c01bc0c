#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: valid requests and frames and
the malformed cases of the tests. Run it after changing a seed; the files it
writes under fuzz/corpus/ are committed.

http_head_fuzzer: one byte that picks the read size, then the bytes of the
connection. websocket_frame_fuzzer: two bytes of split seed, then the client's
frames. connection_fuzzer: a byte for the read size (0: reads cut at each
READ_BREAK), a byte of
injected failures (0x80 | n: the (n+1)-th write fails, 0x40: reads fail after
the input, 0x20: queued bytes count as arrived), then the client's bytes.
"""

import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import frame  # noqa: E402  the one client-frame builder of the tests

HERE = os.path.dirname(os.path.abspath(__file__))


def request(head_lines, body=b""):
    return ("\r\n".join(head_lines) + "\r\n\r\n").encode() + body


UPGRADE = request(["GET /getMac HTTP/1.1", "Host: 127.0.0.1:8888", "Upgrade: websocket",
                   "Connection: keep-alive, Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                   "Sec-WebSocket-Version: 13", "Origin: http://login.test"])

HTTP = {
    "upgrade": UPGRADE,
    "pipelined": request(["GET /a HTTP/1.1", "Host: h"]) + request(["HEAD /getMac/?q=1 HTTP/1.1", "Host: h"]),
    "content_length": request(["POST /x HTTP/1.1", "Host: h", "Content-Length: 5", "Content-Length: 5"], b"hello")
    + b"\r\n" + request(["GET / HTTP/1.1", "Host: h"]),
    "chunked": request(["POST /x HTTP/1.1", "Host: h", "Transfer-Encoding: Chunked", "Trailer: X-T"],
                       b"5;ext=1\r\nhello\r\n0\r\nX-T: v\r\n\r\n"),
    "http10_keep_alive": request(["GET /getMac HTTP/1.0", "Connection: keep-alive"]),
    "options_star": request(["OPTIONS * HTTP/1.1", "Host: h", "Content-Length: 3"], b"abc"),
    "h2_preface": b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
    "absolute_form": request(["GET http://127.0.0.1:8888/get%4Dac?x=%zz HTTP/1.1", "Host: other"]),
    "connect": request(["CONNECT 127.0.0.1:8888 HTTP/1.1"]),
    "folded_header": request(["GET / HTTP/1.1", "Host: h", "X-A: one", " two", "\tthree"]),
    "expect": request(["PUT / HTTP/1.1", "Host: h", "Expect: 100-continue", "Content-Length: 2"], b"ok"),
    "expect_other": request(["GET / HTTP/1.1", "Host: h", "Expect: something"]),
    "bare_lf": b"GET / HTTP/1.1\nHost: h\n\n",
    # Malformed heads, one flaw each.
    "no_host": request(["GET / HTTP/1.1"]),
    "bad_host": request(["GET / HTTP/1.1", "Host: a b/c"]),
    "two_hosts": request(["GET / HTTP/1.1", "Host: a", "Host: b"]),
    "name_with_blank": request(["GET / HTTP/1.1", "Host: h", "Two Words: v"]),
    "no_colon": request(["GET / HTTP/1.1", "Host: h", "NoColon"]),
    "lengths_differ": request(["POST / HTTP/1.1", "Host: h", "Content-Length: 5", "Content-Length: 6"]),
    "length_huge": request(["POST / HTTP/1.1", "Host: h", "Content-Length: 9223372036854775808"]),
    "length_wraps": request(["POST /x HTTP/1.1", "Host: h", "Content-Length: 018446744073709551620"], b"abcd")
    + request(["GET /smuggled HTTP/1.1", "Host: h"]),
    "te_gzip": request(["POST / HTTP/1.1", "Host: h", "Transfer-Encoding: gzip"]),
    "version_1_10": request(["GET / HTTP/1.10", "Host: h"]),
    "version_2": request(["GET / HTTP/2.0", "Host: h"]),
    "version_0_9": request(["GET / HTTP/0.9", "Host: h"]),
    "two_parts": request(["GET /", "Host: h"]),
    "first_line_folded": request(["GET / HTTP/1.1", " Host: h"]),
    "bad_chunk": request(["POST / HTTP/1.1", "Host: h", "Transfer-Encoding: chunked"], b"zz\r\n"),
    "forbidden_trailer": request(["POST / HTTP/1.1", "Host: h", "Transfer-Encoding: chunked",
                                  "Trailer: Content-Length"], b"0\r\n\r\n"),
    "cut_short": b"GET /getMac HT",
    "blank_after_get": request(["GET / HTTP/1.1", "Host: h"]) + b"\r\n" + request(["GET / HTTP/1.1", "Host: h"]),
}


def upgrade(origin="http://login.test"):
    lines = ["GET /getMac HTTP/1.1", "Host: 127.0.0.1:8888", "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
    return request(lines + (["Origin: " + origin] if origin else []))


READ_BREAK = b"\x00\xff"
MESSAGES = frame(1, b"mac?") + frame(9, b"p") + frame(2, b"\x00\x01") + frame(8, struct.pack(">H", 1000))
LONG_QUERY = "q=" + "x" * 2100

# The connection through the service's engine: (read size, failures, bytes).
CONNECTION = {
    "not_found": (0, 0, request(["GET /nope HTTP/1.1", "Host: h"])),
    "head_not_found": (0, 0, request(["HEAD /getMac/x HTTP/1.1", "Host: h"])),
    "redirect": (0, 0, request(["GET /getMac/?a=1 HTTP/1.1", "Host: h"])),
    "redirect_chunked": (0, 0, request(["GET /getMac/?" + LONG_QUERY + " HTTP/1.1", "Host: h"])),
    "redirect_http10_long": (7, 0, request(["GET /getMac/?" + LONG_QUERY + " HTTP/1.0"])),
    "error_answer": (0, 0, request(["GET /getMac HTTP/1.1", "Host: h"])),
    "refused_origin": (0, 0, upgrade("http://other.test")),
    "messages": (0, 0, upgrade() + READ_BREAK + MESSAGES),
    "messages_split": (0, 0, upgrade(None) + READ_BREAK + READ_BREAK.join(MESSAGES[i:i + 5] for i in range(0, 40, 5))),
    "frames_before_101": (0, 0x20, upgrade() + MESSAGES),
    # More than the read buffer arrived behind the head: the take-over fails.
    "take_over_buffer_full": (0, 0x20, upgrade() + frame(2, b"x" * 4200)),
    "messages_read_reset": (0, 0x40, upgrade() + READ_BREAK + frame(1, b"one") + frame(1, b"two")),
    "upgrade_write_fails": (0, 0x80, upgrade() + READ_BREAK + MESSAGES),
    "frame_write_fails": (0, 0x81, upgrade() + READ_BREAK + MESSAGES),
    "reply_write_fails": (0, 0x80, request(["GET /getMac/?" + LONG_QUERY + " HTTP/1.1", "Host: h"])),
    "pipelined_routes": (0, 0, request(["GET /x HTTP/1.1", "Host: h"]) + request(["HEAD /getMac/ HTTP/1.1", "Host: h"])
                         + request(["POST /getMac HTTP/1.1", "Host: h", "Content-Length: 3"], b"abc") + b"\r\n"
                         + upgrade() + READ_BREAK + frame(1, b"hi")),
    "http10_keep_alive": (0, 0, request(["GET /a HTTP/1.0", "Connection: keep-alive"]) + upgrade()),
    "chunked_then_upgrade": (0, 0x20, request(["POST /getMac HTTP/1.1", "Host: h", "Transfer-Encoding: chunked"],
                                              b"3\r\nabc\r\n0\r\n\r\n") + upgrade() + READ_BREAK + MESSAGES),
    "unread_body_too_large": (0, 0, request(["PUT /x HTTP/1.1", "Host: h", "Content-Length: 300000"], b"z" * 100)),
}


def long_header(opcode, length):
    return bytes([0x80 | opcode, 0xFF]) + struct.pack(">Q", length) + b"\x01\x02\x03\x04"


WS = {
    "text": frame(1, b"hello") + frame(2, b"\x00\xffraw") + frame(1, b""),
    "fragments_and_ping": frame(1, b"frag-", fin=False) + frame(9, b"abc") + frame(0, b"men", fin=False)
    + frame(10, b"unasked") + frame(0, b"ted"),
    "length_forms": frame(2, b"x" * 200) + frame(1, b"y" * 5, length_form=127) + frame(1, b"z" * 3, length_form=126),
    "close_1000": frame(1, b"m") + frame(8, struct.pack(">H", 1000) + b"bye"),
    "close_empty": frame(8),
    "close_one_byte": frame(8, b"\x03"),
    "close_bad_code": frame(8, struct.pack(">H", 1005)),
    "close_4999": frame(8, struct.pack(">H", 4999) + "€".encode()),
    "close_bad_utf8": frame(8, struct.pack(">H", 1000) + b"\xc0\xaf"),
    "rsv1": frame(1, b"x", rsv=4),
    "unmasked": frame(1, b"x", mask=False),
    "opcode3_rsv2_unmasked": frame(3, b"x", rsv=2, mask=False),
    "long_ping_no_fin": b"\x09\xfe\x00\x7e",
    "continuation_first": frame(0, b"x"),
    "data_before_fin": frame(1, b"a", fin=False) + frame(1, b"b"),
    "length_top_bit": long_header(2, 1 << 63),
    "message_too_long": long_header(1, 1024 * 1024 + 1),
    "fragments_too_long": frame(1, b"abc", fin=False) + long_header(0, 1024 * 1024 - 2),
    "cut_in_payload": frame(1, b"partial", fin=False) + frame(0, b"cut")[:4],
}


def write(target, cases, prefix):
    out = os.path.join(HERE, "corpus", target)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for name, data in sorted(cases.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(prefix(name) + data)


def connection_cases():
    cases = {name: bytes([piece, faults]) + data for name, (piece, faults, data) in CONNECTION.items()}
    # The request reader's seeds too, now with the engine behind them.
    for name, data in HTTP.items():
        cases.setdefault("head_" + name, bytes([0, 0]) + data)
    return cases


if __name__ == "__main__":
    # Whole reads for most seeds, small and odd sizes for some.
    write("http_head_fuzzer", HTTP, lambda n: bytes([(0x3F, 0, 6, 0x21)[len(n) % 4]]))
    write("websocket_frame_fuzzer", WS, lambda n: bytes([len(n) * 37 % 256, len(n)]))
    write("connection_fuzzer", connection_cases(), lambda n: b"")
