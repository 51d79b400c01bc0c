#pragma once
// WebSocket frames as the tests' clients send them and as the server's
// replies look on the wire.

#include <cstdint>
#include <string>
#include <string_view>

namespace test::ws {

// A client frame: b0 as given (FIN and opcode), payload masked (unless
// masked is false), the length in its shortest form or in the 2- or 8-byte
// form.
inline std::string frame(std::uint8_t b0, std::string_view payload, bool masked = true, int form = 0) {
  static constexpr std::uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  std::string f(1, static_cast<char>(b0));
  const std::uint8_t mask_bit = masked ? 0x80 : 0;
  const std::uint64_t n = payload.size();
  if (form == 0 && n <= 125) {
    f += static_cast<char>(mask_bit | n);
  } else if (form == 2 || (form == 0 && n <= 0xFFFF)) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>(n >> (8 * i));
  }
  if (masked) f.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < n; ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return f;
}

// What the server sends: an unmasked final frame, its length in the
// shortest form.
inline std::string reply(std::uint8_t opcode, std::string_view payload) {
  std::string f(1, static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  if (n <= 125) {
    f += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    f += static_cast<char>(126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>(n >> (8 * i));
  }
  return f.append(payload);
}

}  // namespace test::ws
