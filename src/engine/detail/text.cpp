/*
 * Gathers the text helpers of the request log, the redirect and the JSON answer: number and
 * latency formatting, UTF-8 decoding, width padding, quoting, IP address canonicalising, path
 * cleaning, colours and JSON encoding. decode_utf8 is the common step: append_quoted and
 * append_json_string call it for each character and fall back to a single byte when it fails.
 * client_address relies on parse_ipv4 and parse_ipv6, and latency_text relies on append_fraction.
 */
#include "engine/detail/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

#include "platform/hex.h"

namespace engine::detail {

namespace {

// An inclusive code-point range; the table below must be sorted by first for is_printable's binary
// search.
struct CharRange {
  char32_t first;
  char32_t last;
};

// Ranges of the printable characters, generated from UnicodeData.txt.
constexpr CharRange printable_ranges[] = {
#include "engine/printable_table.inc"
};

// Appends v / 10^prec with up to prec decimals, trailing zeros dropped.
void append_fraction(std::string& out, std::uint64_t v, int prec) {
  // scale is 10^prec; any prec up to 19 fits in 64 bits, and the callers here pass 3, 6 or 9.
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  out += std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string digits(static_cast<std::size_t>(prec), '0');
  for (int i = prec - 1; i >= 0; --i, frac /= 10)
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
  // frac is nonzero here, so at least one digit survives the trim: v 1500000 with prec 6 prints
  // "1.5".
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

bool parse_ipv4(std::string_view s, std::array<std::uint8_t, 4>& out) noexcept {
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    const std::size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
      v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return false;
    // The digit loop stops after three digits; a fourth digit is caught here, so "1234.0.0.1"
    // fails.
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') return false;
    out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(v);
  }
  return i == s.size();
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills the 16 bytes from groups of one to four hex digits, which may end in dotted IPv4, and
// expands a single "::". ellipsis keeps the byte index where "::" stood, and the bytes parsed
// after it are moved to the end of ip once parsing stops.
bool parse_ipv6(std::string_view s, std::array<std::uint8_t, 16>& ip) noexcept {
  ip.fill(0);
  int ellipsis = -1;  // byte index where "::" stands
  std::size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
    if (i == s.size()) return true;
  }
  std::size_t n = 0;  // bytes filled
  while (n < 16) {
    std::size_t j = i;
    unsigned v = 0;
    while (j < s.size() && hex_value(s[j]) >= 0 && j - i < 4)
      v = v * 16 + static_cast<unsigned>(hex_value(s[j++]));
    if (j == i) return false;
    if (j < s.size() && hex_value(s[j]) >= 0) return false;  // more than four digits
    if (j < s.size() && s[j] == '.') {
      // An embedded IPv4 address ends the text.
      if (ellipsis < 0 && n != 12) return false;
      if (n + 4 > 16) return false;
      std::array<std::uint8_t, 4> v4{};
      if (!parse_ipv4(s.substr(i), v4)) return false;
      std::copy(v4.begin(), v4.end(), ip.begin() + static_cast<std::ptrdiff_t>(n));
      n += 4;
      i = s.size();
      break;
    }
    ip[n] = static_cast<std::uint8_t>(v >> 8);
    ip[n + 1] = static_cast<std::uint8_t>(v);
    n += 2;
    i = j;
    if (i == s.size()) break;
    if (s[i] != ':' || i + 1 == s.size()) return false;
    ++i;
    if (s[i] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = static_cast<int>(n);
      ++i;
      if (i == s.size()) break;
    }
  }
  if (i != s.size()) return false;
  if (n < 16) {
    if (ellipsis < 0) return false;
    const std::size_t gap = 16 - n;
    const auto e = static_cast<std::size_t>(ellipsis);
    // Example "1::2": n is 4, ellipsis is 2 and gap is 12. Bytes 2-3 move to 14-15, copying
    // backwards so that no byte is overwritten before it is read, and then bytes 2-13 are zeroed.
    for (std::size_t k = n; k-- > e;) ip[k + gap] = ip[k];
    for (std::size_t k = e; k < e + gap; ++k) ip[k] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

void append_ipv4(std::string& out, const std::uint8_t* b) {
  for (int k = 0; k < 4; ++k) {
    if (k > 0) out += '.';
    out += std::to_string(b[k]);
  }
}

}  // namespace

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the character count of
// valid UTF-8: "µs" has three bytes and two characters.
std::size_t char_count(std::string_view s) noexcept {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void append_pad_left(std::string& out, std::string_view s, std::size_t width) {
  const std::size_t n = char_count(s);
  // Width is counted in characters; text already at or over the width is written unpadded and
  // uncut.
  if (n < width) out.append(width - n, ' ');
  out += s;
}

void append_pad_right(std::string& out, std::string_view s, std::size_t width) {
  const std::size_t n = char_count(s);
  out += s;
  if (n < width) out.append(width - n, ' ');
}

std::string latency_text(std::chrono::nanoseconds latency) {
  std::int64_t d = latency.count();
  constexpr std::int64_t second = 1'000'000'000;
  // Positive latencies over a minute are cut to whole seconds, so 61.7 s shows as "1m1s".
  if (d > 60 * second) d -= d % second;
  const bool negative = d < 0;
  // Magnitude as unsigned, so the most negative value is safe too.
  const std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  std::string out;
  if (negative) out += '-';
  if (u == 0) return "0s";
  // Below a microsecond the value is whole nanoseconds. Microseconds and milliseconds keep 3 and 6
  // decimals with trailing zeros dropped, so 15600 ns is "15.6µs".
  if (u < 1'000) {
    out += std::to_string(u);
    out += "ns";
  } else if (u < 1'000'000) {
    append_fraction(out, u, 3);
    out += "\u00b5s";
  } else if (u < 1'000'000'000) {
    append_fraction(out, u, 6);
    out += "ms";
  } else {
    const std::uint64_t whole = u / second;
    const std::uint64_t hours = whole / 3600;
    const std::uint64_t minutes = whole / 60 % 60;
    if (hours > 0) {
      out += std::to_string(hours);
      out += 'h';
    }
    if (hours > 0 || minutes > 0) {
      out += std::to_string(minutes);
      out += 'm';
    }
    // The seconds are the remainder within the current minute, with up to nine decimals. Hours and
    // minutes come from the whole seconds.
    append_fraction(out, u % (60 * static_cast<std::uint64_t>(second)), 9);
    out += 's';
  }
  return out;
}

bool is_printable(char32_t c) noexcept {
  const auto* begin = std::begin(printable_ranges);
  const auto* end = std::end(printable_ranges);
  const auto* it =
      std::upper_bound(begin, end, c, [](char32_t v, const CharRange& r) { return v < r.first; });
  // upper_bound yields the first range starting above c, and c is printable only if the range
  // before it reaches c. A c below the first range leaves it at begin.
  return it != begin && c <= (it - 1)->last;
}

// Decodes one UTF-8 sequence starting at s[i], which must be in range; ASCII has width 1. Lead
// bytes C0, C1 and F5-FF fail with the empty result, and so do stray continuation bytes, truncated
// or broken sequences, overlong forms, surrogates and values above 0x10FFFF.
Utf8Char decode_utf8(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t width;
  char32_t value;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (i + width > s.size()) return {};
  for (std::size_t k = 1; k < width; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {};
    // Each continuation byte adds six payload bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  // min is the smallest value that needs this width; a smaller value is overlong, as
  // "\xE0\x80\x80" decoding to 0.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, width, true};
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (!c.ok) {
      out += "\\x";
      platform::append_hex_fixed(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t r = c.value;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (is_printable(r)) {
      out.append(s.substr(i, c.width));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            platform::append_hex_fixed(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            platform::append_hex_fixed(out, r, 4);
          } else {
            out += "\\U";
            platform::append_hex_fixed(out, r, 8);
          }
      }
    }
    i += c.width;
  }
  out += '"';
}

// Trims blanks, splits the host from the port at the last ":", and returns the host in canonical
// form, or empty when splitting or parsing fails.
std::string client_address(std::string_view remote_addr) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = remote_addr.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  std::string_view hp = remote_addr.substr(first, remote_addr.find_last_not_of(space) - first + 1);

  // Split host and port the way "host:port" and "[host]:port" are written.
  const std::size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string_view host;
  std::size_t after_host = 0;
  if (hp[0] == '[') {
    const std::size_t close = hp.find(']');
    // The closing bracket must sit right before the port's colon. A host without brackets may not
    // hold a colon at all, so bare IPv6 text is refused.
    if (close == std::string_view::npos || close + 1 != colon) return {};
    host = hp.substr(1, close - 1);
    after_host = close + 1;
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return {};
  }
  if (hp.find('[', 1) != std::string_view::npos || hp.find(']', after_host) != std::string_view::npos)
    return {};

  std::string out;
  std::array<std::uint8_t, 4> v4{};
  if (parse_ipv4(host, v4)) {
    append_ipv4(out, v4.data());
    return out;
  }
  std::array<std::uint8_t, 16> ip{};
  if (!parse_ipv6(host, ip)) return {};
  // Ten zero bytes followed by FF FF mark an IPv4-mapped address, which is shown dotted from its
  // last four bytes.
  const bool mapped = std::all_of(ip.begin(), ip.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      ip[10] == 0xFF && ip[11] == 0xFF;
  if (mapped) {
    append_ipv4(out, ip.data() + 12);
    return out;
  }
  // The longest run of zero groups (the first of equal ones), if it spans
  // at least two groups, becomes "::".
  int best_start = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    int len = 0;
    while (g + len < 8 && ip[static_cast<std::size_t>(2 * (g + len))] == 0 &&
           ip[static_cast<std::size_t>(2 * (g + len) + 1)] == 0)
      ++len;
    if (len > best_len) best_start = g, best_len = len;
    // Jumping over a whole run means each run is measured only from its start. A tie keeps the
    // earlier run, since only a longer run replaces the current best.
    g += len > 0 ? len : 1;
  }
  if (best_len < 2) best_start = -1;
  for (int g = 0; g < 8; ++g) {
    if (g == best_start) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    // No ":" is written right after "::", which already ends in one. With no run chosen,
    // best_start + best_len is at most 0 and never matches a group after the first.
    if (g > 0 && g != best_start + best_len) out += ':';
    const unsigned v = (static_cast<unsigned>(ip[static_cast<std::size_t>(2 * g)]) << 8) |
                       ip[static_cast<std::size_t>(2 * g + 1)];
    platform::append_hex(out, v);
  }
  return out;
}

// Lexical path cleaning in a single pass: r reads p and out collects the elements. Runs of "/" and
// "." elements vanish, and ".." backs over the last element of out but never over out[:dotdot].
std::string clean_path(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[:dotdot] can not be backed over
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < p.size()) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == p.size() || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == p.size() || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Back over the last element.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each new element except the first, which in a rooted path follows
      // the leading "/".
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < p.size() && p[r] != '/'; ++r) out += p[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string_view status_colour(int status) noexcept {
  if (status >= 200 && status < 300) return "\x1b[97;42m";
  if (status >= 300 && status < 400) return "\x1b[90;47m";
  if (status >= 400 && status < 500) return "\x1b[90;43m";
  // Statuses are grouped by hundreds; anything outside 200-499, including 1xx and 5xx, takes this
  // last sequence.
  return "\x1b[97;41m";
}

std::string_view method_colour(std::string_view method) noexcept {
  if (method == "GET") return "\x1b[97;44m";
  if (method == "POST") return "\x1b[97;46m";
  if (method == "PUT") return "\x1b[90;43m";
  if (method == "DELETE") return "\x1b[97;41m";
  if (method == "PATCH") return "\x1b[97;42m";
  if (method == "HEAD") return "\x1b[97;45m";
  if (method == "OPTIONS") return "\x1b[90;47m";
  // Any other method, compared exactly and case-sensitively, gets the reset sequence and so no
  // colour.
  return reset_colour;
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            platform::append_hex_fixed(out, b, 2);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(s, i);
    if (!c.ok) {
      out += "\\ufffd";
      ++i;
    } else if (c.value == 0x2028 || c.value == 0x2029) {
      out += "\\u";
      platform::append_hex_fixed(out, c.value, 4);
      i += c.width;
    } else {
      out.append(s.substr(i, c.width));
      i += c.width;
    }
  }
  out += '"';
}

// Sorts stably by key, so equal keys keep their input order, then writes only the last entry of
// each run of equal keys: ("k","1"),("k","2") gives {"k":"2"}.
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::vector<std::pair<std::string_view, std::string_view>> sorted(members);
  // Later duplicates replace earlier ones, as in a map.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  out.reserve(2 + [&] {
    std::size_t n = 0;
    for (const auto& m : sorted) n += m.first.size() + m.second.size() + 6;
    return n;
  }());
  out += '{';
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (k + 1 < sorted.size() && sorted[k + 1].first == sorted[k].first) continue;
    if (out.size() > 1) out += ',';
    append_json_string(out, sorted[k].first);
    out += ':';
    append_json_string(out, sorted[k].second);
  }
  out += '}';
  return out;
}

}  // namespace engine::detail
