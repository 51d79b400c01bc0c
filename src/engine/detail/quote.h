#pragma once
// The quoted form of the logged path.

#include <string>
#include <string_view>

namespace engine::detail {

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool is_printable(char32_t c) noexcept;

// Appends s as a double-quoted text: printable characters as they are,
// everything else escaped, each byte of invalid UTF-8 as \xNN.
// Not the JSON escaping (json.h): a console reader must see every bad byte and unprintable character.
void append_quoted(std::string& out, std::string_view s);

}  // namespace engine::detail
