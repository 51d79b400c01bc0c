#pragma once
// Pure pieces of the opening handshake: the token rule of the Connection,
// Upgrade and Sec-WebSocket-Version headers, the accept value, and the
// origin comparison.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/request.h"

namespace websocket::detail {

// True when one of the header's values holds the token. Each value is read
// as a comma list from the left; an element that is not a lone token (a
// blank one, or one followed by anything but a comma) drops the rest of that
// value. Tokens compare without regard to ASCII case.
bool header_has_token(const std::vector<std::string>& values, std::string_view token);

// SHA-1 digest (FIPS 180-4).
std::array<std::uint8_t, 20> sha1(std::string_view data);

// Standard base64 with padding (RFC 4648). out must hold
// base64_size(size) bytes.
inline constexpr std::size_t base64_size(std::size_t size) { return (size + 2) / 3 * 4; }
void base64_encode(const std::uint8_t* data, std::size_t size, char* out);

inline constexpr std::size_t accept_size = 28;

// Sec-WebSocket-Accept for the key: base64(SHA-1(key + RFC 6455 GUID)).
std::array<char, accept_size> accept_value(std::string_view key);

// The 101 answer for the key, exactly as it goes on the wire.
std::string switching_protocols_answer(std::string_view key);

// True when origin equals one of allowed without regard to ASCII case.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed);

// The six checks of the opening handshake in their order; the first that
// fails gives its websocket::errc. Nothing is written.
std::error_code check_handshake(const http::Request& request,
                                const std::vector<std::string>& allowed_origins);

}  // namespace websocket::detail
