#pragma once
// UTF-8 decoding and the column counts of the console lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::detail {

// Decodes one UTF-8 character at s[i]; width 1 and ok = false for a byte
// that does not start a valid sequence (overlong forms, surrogates and
// values past U+10FFFF included).
struct Utf8Char {
  char32_t value = 0;
  std::size_t width = 1;
  bool ok = false;
};
Utf8Char decode_utf8(std::string_view s, std::size_t i) noexcept;

// The number of characters of a UTF-8 text (bytes that do not continue a
// sequence).
std::size_t char_count(std::string_view s) noexcept;

// Appends s padded with blanks to `width` characters, right-aligned
// (pad_left) or left-aligned (pad_right). A longer text is not cut.
void append_pad_left(std::string& out, std::string_view s, std::size_t width);
void append_pad_right(std::string& out, std::string_view s, std::size_t width);

}  // namespace engine::detail
