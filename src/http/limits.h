#pragma once
// The listen address, sizes and limits of the HTTP server, fixed once here.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace http {

// The loopback address only, port 8888; the text is part of failure texts.
inline constexpr std::uint32_t listen_ip = 0x7f000001;
inline constexpr std::uint16_t listen_port = 8888;
inline constexpr std::string_view listen_address = "127.0.0.1:8888";

// Request line and header fields together, and the read budget of a head:
// the head limit plus one read buffer, which the buffer may take in beyond
// the end of the head.
inline constexpr std::int64_t max_header_bytes = 1 << 20;
inline constexpr std::int64_t head_read_budget = max_header_bytes + 4096;

inline constexpr std::size_t connection_read_buffer_size = 4096;
inline constexpr std::size_t connection_write_buffer_size = 4096;
inline constexpr std::size_t reply_buffer_size = 2048;

// What the server reads and drops of a body the handler left unread before it
// gives up on keeping the connection.
inline constexpr std::int64_t max_unread_body_bytes = 256 << 10;
// What the server's own OPTIONS "*" handler reads of a body.
inline constexpr std::int64_t max_options_body_bytes = 4 << 10;
// A chunk-size line or a trailer may not be longer than this.
inline constexpr std::size_t max_chunk_line_bytes = 4096;

// Before some closes the server shuts its sending side and waits this long,
// so the peer reads the reply before the connection is reset.
inline constexpr unsigned linger_before_close_ms = 500;

// The call trace in the recovery line is cut to this.
inline constexpr std::size_t max_recovery_trace_bytes = 64 << 10;

}  // namespace http
