#pragma once
// Character classes and token lists of HTTP/1.1 (RFC 9110, RFC 9112).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// tchar: letters, digits and ! # $ % & ' * + - . ^ _ ` | ~
bool is_token_char(unsigned char c) noexcept;
bool is_token(std::string_view s) noexcept;

// ASCII letters compared without regard to case; other bytes as they are.
bool equal_fold(std::string_view a, std::string_view b) noexcept;

// Whether `token` occurs in the value with blanks, tabs, commas or the ends
// of the value on both sides, without regard to ASCII case.
bool has_token(std::string_view value, std::string_view token) noexcept;
// The same over every value of a field.
bool has_token(const std::vector<std::string>& values, std::string_view token) noexcept;

// A Content-Length value: a decimal number below 2^63, digits only, leading
// zeros allowed.
bool parse_decimal_length(std::string_view s, std::int64_t& out) noexcept;

// Blanks and tabs removed from both ends.
std::string_view trim_blanks(std::string_view s) noexcept;

}  // namespace http
