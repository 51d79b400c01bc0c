#pragma once
// Lowercase hexadecimal digits, the one table every layer prints bytes,
// escapes and addresses with. Header-only; nothing here allocates beyond
// the growth of the caller's string.

#include <cstdint>
#include <string>

namespace platform {

inline constexpr char lower_hex_digits[] = "0123456789abcdef";

// The digit of the low four bits of v.
constexpr char hex_digit(std::uint64_t v) noexcept { return lower_hex_digits[v & 0xF]; }

// Appends the low `digits` hex digits of v, leading zeros included.
inline void append_hex_fixed(std::string& out, std::uint64_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex_digit(v >> shift);
}

// Appends v in hex without leading zeros ("0" for zero).
inline void append_hex(std::string& out, std::uint64_t v) {
  int shift = 60;
  while (shift > 0 && (v >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += hex_digit(v >> shift);
}

}  // namespace platform
