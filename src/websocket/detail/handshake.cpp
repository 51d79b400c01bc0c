/*
 * Checks a client's upgrade request and builds the 101 answer of the WebSocket opening handshake.
 * switching_protocols_answer derives Sec-WebSocket-Accept by appending a fixed GUID to the
 * client's key, hashing that text with the local SHA-1 and base64-encoding the 20-byte digest.
 * Header token lists are parsed by value_has_token, which compares case-insensitively through
 * http::equal_fold.
 */
#include "websocket/detail/handshake.h"

#include <cstring>

#include "http/tokens.h"
#include "websocket/errors.h"

namespace websocket::detail {

namespace {

// Walks a comma-separated token list and returns true at the first match. An element that is
// empty, or is followed by anything but a comma, ends the search with false. Example: "keep-alive,
// Upgrade" finds "upgrade", while "Upgrade;x" and "a," searched for "b" give false.
bool value_has_token(std::string_view v, std::string_view token) {
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  for (;;) {
    skip_blanks();
    const std::size_t start = i;
    while (i < v.size() && http::is_token_char(static_cast<unsigned char>(v[i]))) ++i;
    if (i == start) return false;
    const std::string_view run = v.substr(start, i - start);
    skip_blanks();
    if (i < v.size() && v[i] != ',') return false;
    if (http::equal_fold(run, token)) return true;
    if (i == v.size()) return false;
    ++i;  // the comma
  }
}

std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Compresses one 64-byte block into h. The block becomes 16 big-endian words, which are expanded
// to 80. Then 80 steps run, and their mixing function and constant change every 20 steps.
void sha1_block(std::uint32_t h[5], const std::uint8_t* p) {
  std::uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = std::uint32_t{p[4 * t]} << 24 | std::uint32_t{p[4 * t + 1]} << 16 |
           std::uint32_t{p[4 * t + 2]} << 8 | std::uint32_t{p[4 * t + 3]};
  for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    std::uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t tmp = rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = tmp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

bool header_has_token(const std::vector<std::string>& values, std::string_view token) {
  for (const auto& v : values)
    if (value_has_token(v, token)) return true;
  return false;
}

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t n = data.size();
  // Whole blocks are hashed straight from the input; the remaining n < 64 bytes go into tail with
  // the padding.
  for (; n >= 64; n -= 64, p += 64) sha1_block(h, p);
  // Padding: 0x80, zeros, then the bit length big-endian in the last 8 bytes.
  std::uint8_t tail[128] = {};
  std::memcpy(tail, p, n);
  tail[n] = 0x80;
  // The 0x80 byte and the 8 length bytes fit after n bytes only when n <= 55. For example, n = 60
  // needs a second block, so tail_size is 128.
  const std::size_t tail_size = n < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t off = 0; off < tail_size; off += 64) sha1_block(h, tail + off);
  std::array<std::uint8_t, 20> out;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
  return out;
}

// Writes 4 characters for each started group of 3 bytes, padding with '=', and writes no
// terminator. out must hold 4 * ceil(size / 3) characters. A 20-byte digest gives 6 full groups
// and 2 leftover bytes, so 24 characters ending in one '='.
void base64_encode(const std::uint8_t* data, std::size_t size, char* out) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = alphabet[(v >> 6) & 63];
    *out++ = alphabet[v & 63];
  }
  if (size - i == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (size - i == 2) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = alphabet[(v >> 6) & 63];
    *out++ = '=';
  }
}

std::array<char, accept_size> accept_value(std::string_view key) {
  std::string text;
  text.reserve(key.size() + websocket_guid.size());
  text.append(key);
  text.append(websocket_guid);
  const auto digest = sha1(text);
  std::array<char, accept_size> out;
  static_assert(base64_size(20) == accept_size);
  base64_encode(digest.data(), digest.size(), out.data());
  return out;
}

std::string switching_protocols_answer(std::string_view key) {
  static constexpr std::string_view head =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  const auto accept = accept_value(key);
  std::string answer;
  answer.reserve(head.size() + accept_size + 4);
  answer.append(head);
  answer.append(accept.data(), accept.size());
  answer.append("\r\n\r\n");
  return answer;
}

// Exact, case-insensitive comparison; an empty allowed list rejects every request that sends an
// Origin.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed) {
  for (const auto& a : allowed)
    if (http::equal_fold(origin, a)) return true;
  return false;
}

// Checks run in a fixed order and the first failure is returned, so a request missing several
// things reports only the earliest. A request without Origin passes the origin check, and the key
// only has to be present and non-empty.
std::error_code check_handshake(const http::Request& request,
                                const std::vector<std::string>& allowed_origins) {
  const http::Fields& h = request.headers;
  if (!header_has_token(h.values("Connection"), "upgrade")) return errc::no_connection_upgrade;
  if (!header_has_token(h.values("Upgrade"), "websocket")) return errc::no_upgrade_websocket;
  if (request.method != "GET") return errc::method_not_get;
  if (!header_has_token(h.values("Sec-Websocket-Version"), "13")) return errc::unsupported_version;
  if (const std::string* origin = h.get("Origin"); origin && !origin_allowed(*origin, allowed_origins))
    return errc::origin_not_allowed;
  if (const std::string* key = h.get("Sec-Websocket-Key"); !key || key->empty()) return errc::missing_key;
  return {};
}

}  // namespace websocket::detail
