/*
 * Byte-level helpers for parsing HTTP fields: the tchar class, ASCII case folding, a search for a
 * token in a value separated by commas and blanks, a checked Content-Length parse and blank
 * trimming. has_token builds on equal_fold, and is_token builds on is_token_char.
 */
#include "http/tokens.h"

namespace http {

bool is_token_char(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z' and leaves lower case as it is, so one range test
  // covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

bool equal_fold(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

bool is_boundary(char c) noexcept { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

bool has_token(std::string_view value, std::string_view token) noexcept {
  if (token.empty() || token.size() > value.size()) return false;
  // Each start position is tried, and a match counts only when both neighbours are boundaries or
  // the ends of the value. In "keep-alive, Upgrade" the token "upgrade" matches at offset 12,
  // while "alive" fails because '-' comes before it.
  for (std::size_t at = 0; at + token.size() <= value.size(); ++at) {
    if (at > 0 && !is_boundary(value[at - 1])) continue;
    const std::size_t end = at + token.size();
    if (end != value.size() && !is_boundary(value[end])) continue;
    if (equal_fold(value.substr(at, token.size()), token)) return true;
  }
  return false;
}

bool has_token(const std::vector<std::string>& values, std::string_view token) noexcept {
  for (const auto& v : values)
    if (has_token(v, token)) return true;
  return false;
}

// Each digit is checked before it is taken in, so no number of digits can
// wrap the value around.
bool parse_decimal_length(std::string_view s, std::int64_t& out) noexcept {
  if (s.empty()) return false;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // With n at 922337203685477580, a final 7 gives exactly INT64_MAX and is accepted, while a
    // final 8 fails because (INT64_MAX - 8) / 10 is 922337203685477579.
    if (n > (INT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = n;
  return true;
}

std::string_view trim_blanks(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace http
