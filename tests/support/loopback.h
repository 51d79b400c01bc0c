#pragma once
// A plain client socket for tests that talk to a listener of their own.

#include <cstdint>

#include "platform/socket.h"

namespace test {

inline constexpr std::uint32_t loopback = 0x7f000001;

// Connected to 127.0.0.1:port; not valid when the connect failed. Blocks.
platform::Socket connect_loopback(std::uint16_t port);

}  // namespace test
