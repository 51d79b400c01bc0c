/*
 * Produces the console-readable quoted form of a logged path. append_quoted decodes the text as
 * UTF-8 and keeps the characters that is_printable finds in the generated range table. It escapes
 * everything else, taking invalid input one byte at a time.
 */
#include "engine/detail/quote.h"

#include <algorithm>
#include <iterator>

#include "engine/detail/utf8.h"
#include "platform/hex.h"

namespace engine::detail {

namespace {

// An inclusive range of code points, from first to last.
struct CharRange {
  char32_t first;
  char32_t last;
};

// Ranges of the printable characters, generated from UnicodeData.txt.
constexpr CharRange printable_ranges[] = {
#include "engine/printable_table.inc"
};

}  // namespace

bool is_printable(char32_t c) noexcept {
  const auto* begin = std::begin(printable_ranges);
  const auto* end = std::end(printable_ranges);
  const auto* it =
      std::upper_bound(begin, end, c, [](char32_t v, const CharRange& r) { return v < r.first; });
  // upper_bound finds the first range starting above c, so the range before it is the only
  // candidate. This needs the table sorted by first; a c below every range leaves it at begin, and
  // the result is false.
  return it != begin && c <= (it - 1)->last;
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
    // Quote and backslash are escaped before the printable test, which would otherwise copy them
    // unchanged.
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

}  // namespace engine::detail
