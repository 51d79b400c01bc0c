/*
 * Free functions with no shared state implement framing rules for the connection code. That code
 * runs frame_start_faults on each header's first two bytes and check_close_payload on a close
 * body. It calls unmask on payload pieces in arrival order, and uses encode_frame_header and
 * protocol_close_payload to build outgoing frames. Faults are gathered into one comma-joined text,
 * so a single close frame can name every broken rule.
 */
#include "websocket/detail/frame.h"

namespace websocket::detail {

namespace {

void add_reason(std::string& out, std::string_view reason) {
  if (!out.empty()) out += ", ";
  out += reason;
}

}  // namespace

// Example: b0 = 0x41 (RSV1, text opcode, no FIN) and b1 = 0x05 (unmasked) with no open message
// give "RSV1 set, bad MASK". Reserved bits, opcode rule and mask are checked independently.
std::string frame_start_faults(std::uint8_t b0, std::uint8_t b1, bool message_open) {
  const FrameStart f = decode_frame_start(b0, b1);
  std::string out;
  if (b0 & 0x40) add_reason(out, "RSV1 set");
  if (b0 & 0x20) add_reason(out, "RSV2 set");
  if (b0 & 0x10) add_reason(out, "RSV3 set");
  switch (f.opcode) {
    case opcode_continuation:
      if (!message_open) add_reason(out, "continuation after FIN");
      break;
    case text_message:
    case binary_message:
      if (message_open) add_reason(out, "data before FIN");
      break;
    case close_message:
    case ping_message:
    case pong_message:
      // Control frames can't use the 126/127 extended forms, so length7 alone bounds their
      // payload.
      if (f.length7 > max_control_payload) add_reason(out, "len > 125 for control");
      if (!f.fin) add_reason(out, "FIN not set on control");
      break;
    default:
      add_reason(out, "bad opcode " + std::to_string(f.opcode));
      break;
  }
  if (!f.masked) add_reason(out, "bad MASK");
  return out;
}

bool close_code_accepted(unsigned code) {
  switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1013:
      return true;
    default:
      return code >= 3000 && code <= 4999;
  }
}

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    // A lead byte that needs n continuation bytes requires n + 1 bytes left, so a lone 0xC3 at the
    // end fails here. Only the second byte gets the narrowed lo..hi range; the later ones just
    // need the 10xxxxxx form.
    if (static_cast<std::size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

CloseCheck check_close_payload(std::string_view payload) {
  CloseCheck check;
  // A payload shorter than two bytes keeps code close_no_status, an empty reason and no fault.
  if (payload.size() < 2) return check;
  check.code = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                          static_cast<unsigned char>(payload[1]));
  check.reason = payload.substr(2);
  if (!close_code_accepted(check.code))
    check.fault = "bad close code " + std::to_string(check.code);
  else if (!valid_utf8(check.reason))
    check.fault = "invalid utf8 payload in close frame";
  return check;
}

std::string protocol_close_payload(std::string_view reasons) {
  std::string payload = "\x03\xEA";
  // Two code bytes plus at most 123 reason bytes keep the whole payload within 125.
  payload.append(reasons.substr(0, max_control_payload - 2));
  return payload;
}

void unmask(char* data, std::size_t n, const std::array<std::uint8_t, 4>& key, unsigned& pos) noexcept {
  // The key turned so that its byte 0 meets data[0]; the loop then needs no
  // modulo of the running position and vectorises.
  std::uint8_t k[4];
  // Example: pos = 2 and n = 5 use key bytes 2, 3, 0, 1, 2 and leave pos at 3.
  for (unsigned i = 0; i < 4; ++i) k[i] = key[(pos + i) & 3];
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(data[i] ^ k[i & 3]);
  pos = static_cast<unsigned>((pos + n) & 3);
}

// Example: length 300 writes 126, then 0x01 0x2C, and returns 4. out needs room for 10 bytes, and
// the mask bit is never set.
std::size_t encode_frame_header(int opcode, std::uint64_t length, std::uint8_t* out) noexcept {
  out[0] = static_cast<std::uint8_t>(0x80 | opcode);
  if (length <= 125) {
    out[1] = static_cast<std::uint8_t>(length);
    return 2;
  }
  if (length <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(length >> (56 - 8 * i));
  return 10;
}

}  // namespace websocket::detail
