/*
 * Decodes single UTF-8 characters and counts characters, so that padded console columns treat a
 * multi-byte character as one column.
 */
#include "engine/detail/utf8.h"

#include <algorithm>

namespace engine::detail {

// Requires i < s.size(). Lead bytes C0, C1 and F5 to FF fall to the else branch. For example, C3
// A9 gives 0x03 and then (0x03 << 6) | 0x29 = 0xE9, which is at least min 0x80, so the result is
// ok with width 2.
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
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, width, true};
}

// Each byte outside 0x80 to 0xBF counts once, so a stray invalid byte also counts as one
// character.
std::size_t char_count(std::string_view s) noexcept {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// For example, "ab" at width 5 gives "   ab".
void append_pad_left(std::string& out, std::string_view s, std::size_t width) {
  const std::size_t n = char_count(s);
  if (n < width) out.append(width - n, ' ');
  out += s;
}

void append_pad_right(std::string& out, std::string_view s, std::size_t width) {
  const std::size_t n = char_count(s);
  out += s;
  if (n < width) out.append(width - n, ' ');
}

}  // namespace engine::detail
