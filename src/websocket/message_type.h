#pragma once
// Message types: the RFC 6455 opcodes of whole messages, which are also the
// opcodes on the wire. The one frame opcode that is not a message type,
// continuation, lives with the frame rules (detail/frame.h).

namespace websocket {

enum MessageType : int {
  no_message = -1,  // a read that failed before a message began
  text_message = 1,
  binary_message = 2,
  close_message = 8,
  ping_message = 9,
  pong_message = 10,
};

}  // namespace websocket
