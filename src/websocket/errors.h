#pragma once
// The WebSocket layer's own failure kinds. Network failures are passed on as
// the stream's own error codes.

#include <system_error>

namespace websocket {

enum class errc {
  // Handshake refusals, one per check, in the order they are made.
  no_connection_upgrade = 1,  // Connection lacks the token "upgrade"
  no_upgrade_websocket,       // Upgrade lacks the token "websocket"
  method_not_get,
  unsupported_version,  // Sec-WebSocket-Version lacks the token "13"
  origin_not_allowed,
  missing_key,  // Sec-WebSocket-Key absent or empty
  // The client sent bytes before the handshake was answered.
  data_before_handshake,

  // Reading.
  protocol,       // the client broke a framing rule; a 1002 close was sent
  closed,         // the client's close frame arrived and was answered
  end_of_stream,  // the network stream ended (close code 1006)
  read_limit,     // a message too long to collect

  // Writing.
  bad_type,         // not a data or control opcode
  close_sent,       // a close frame has already been written
  write_timeout,    // the write lock was not free before a control frame's deadline
  invalid_control,  // a control frame with more than 125 bytes of payload
};

const std::error_category& websocket_category() noexcept;
inline std::error_code make_error_code(errc e) noexcept {
  return {static_cast<int>(e), websocket_category()};
}

}  // namespace websocket

template <>
struct std::is_error_code_enum<websocket::errc> : std::true_type {};
