#pragma once
// Pure pieces of RFC 6455 framing: the rules for a frame's first two bytes,
// close-frame validation, unmasking and the header of an outgoing frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "websocket/message_type.h"

namespace websocket::detail {

// The other opcodes are the message types.
inline constexpr int opcode_continuation = 0;

inline constexpr std::size_t max_control_payload = 125;
// 2 bytes, 8 bytes of length, 4 bytes of mask key.
inline constexpr std::size_t max_frame_header = 14;

inline constexpr std::uint16_t close_normal = 1000;
inline constexpr std::uint16_t close_protocol_error = 1002;
inline constexpr std::uint16_t close_no_status = 1005;
inline constexpr std::uint16_t close_abnormal = 1006;
inline constexpr std::uint16_t close_too_big = 1009;

inline constexpr bool is_control(int opcode) { return opcode >= 8; }

// The fields of a frame's first two bytes.
struct FrameStart {
  bool fin = false;
  int opcode = 0;
  unsigned length7 = 0;  // 0-125, or 126/127 for the 2- and 8-byte forms
  bool masked = false;
};

inline FrameStart decode_frame_start(std::uint8_t b0, std::uint8_t b1) {
  return {(b0 & 0x80) != 0, b0 & 0x0F, b1 & 0x7Fu, (b1 & 0x80) != 0};
}

// Every rule the first two bytes break, as reason texts joined by ", " in a
// fixed order; empty when the frame may be read. message_open: a data frame
// without FIN came before and its message is not finished.
std::string frame_start_faults(std::uint8_t b0, std::uint8_t b1, bool message_open);

// Bytes of extended length that follow the first two bytes: 0, 2 or 8.
inline constexpr std::size_t extended_length_size(unsigned length7) {
  return length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
}

// Close codes a client may send (RFC 6455 section 7.4 and the registry).
bool close_code_accepted(unsigned code);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

// A client's close payload, judged.
struct CloseCheck {
  std::string fault;  // the protocol-error reason; empty when the payload is valid
  std::uint16_t code = close_no_status;
  std::string_view reason;  // points into the payload
};
CloseCheck check_close_payload(std::string_view payload);

// The payload of our close frame for a protocol violation: code 1002 and the
// reasons, cut to fit a control frame.
std::string protocol_close_payload(std::string_view reasons);

// XORs n bytes with the key, starting at key byte pos; pos is advanced so
// that the next piece of the same payload continues where this one ended.
void unmask(char* data, std::size_t n, const std::array<std::uint8_t, 4>& key, unsigned& pos) noexcept;

// Writes the header of an unmasked final frame (FIN, opcode, the length in
// its shortest form) to out and returns its size: 2, 4 or 10.
std::size_t encode_frame_header(int opcode, std::uint64_t length, std::uint8_t* out) noexcept;

}  // namespace websocket::detail
