/*
 * Turns a connection's remote address text into the canonical client IP for the request log.
 * client_address trims blanks, splits off the port at the last colon, and reads the host first as
 * dotted IPv4 with parse_ipv4, then as IPv6 into 16 bytes with parse_ipv6. An IPv4-mapped IPv6
 * address is printed dotted through append_ipv4; any other IPv6 address is printed as eight hex
 * groups with the longest zero run shortened.
 */
#include "engine/detail/client_address.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/hex.h"

namespace engine::detail {

namespace {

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

// Reads colon-separated groups of one to four hex digits into ip, with ellipsis holding the byte
// index where "::" stood. Example "1::2": group 1 fills bytes 0-1, ellipsis is 2, and group 2
// fills bytes 2-3. The gap of 12 then moves bytes 2-3 to 14-15, copying backwards, and zeroes
// bytes 2-13.
bool parse_ipv6(std::string_view s, std::array<std::uint8_t, 16>& ip) noexcept {
  ip.fill(0);
  int ellipsis = -1;  // byte index where "::" stands
  std::size_t i = 0;
  // A leading "::" is taken here because the group loop expects a digit first; "::" alone is the
  // all-zero address.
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
    // The bracket must close right before the last colon, so "[::1]:80" splits but "[::1]x:80"
    // does not.
    if (close == std::string_view::npos || close + 1 != colon) return {};
    host = hp.substr(1, close - 1);
    after_host = close + 1;
  } else {
    host = hp.substr(0, colon);
    // An unbracketed host holding a colon, such as bare IPv6 text, cannot be split and gives the
    // empty result.
    if (host.find(':') != std::string_view::npos) return {};
  }
  // A "[" past the start, or a "]" after the host's own bracket, also rejects the text.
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
  // Ten zero bytes followed by two 0xFF bytes mark an IPv4-mapped address, which is printed from
  // its last four bytes.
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
    g += len > 0 ? len : 1;
  }
  if (best_len < 2) best_start = -1;
  for (int g = 0; g < 8; ++g) {
    if (g == best_start) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    // The "::" already supplies the separator before the group that follows it. With no run
    // chosen, best_start + best_len is at most 0, so every group after the first gets a colon.
    // Example: if groups 2-3 and 5-6 are both zero, the first run wins and group 4 follows the
    // "::" directly.
    if (g > 0 && g != best_start + best_len) out += ':';
    const unsigned v = (static_cast<unsigned>(ip[static_cast<std::size_t>(2 * g)]) << 8) |
                       ip[static_cast<std::size_t>(2 * g + 1)];
    platform::append_hex(out, v);
  }
  return out;
}

}  // namespace engine::detail
