#pragma once
// The server side of RFC 6455 as the /getMac endpoint uses it: the upgrade,
// whole messages in, one frame per message out, and close.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "platform/stream.h"

namespace websocket {

// Message types (RFC 6455 opcodes).
enum MessageType : int {
  no_message = -1,
  text_message = 1,
  binary_message = 2,
  close_message = 8,
  ping_message = 9,
  pong_message = 10,
};

// Largest message collected by read_message; a data frame that takes a
// message past it is answered with close code 1009.
inline constexpr std::uint64_t max_message_size = 1024 * 1024;

struct Options {
  std::size_t read_buffer_size = 1024;
  std::size_t write_buffer_size = 1024;
  // Allowed origins; a request without Origin always passes. Compared
  // without regard to ASCII case.
  std::vector<std::string> allowed_origins;
};

class Connection;

struct UpgradeResult {
  std::unique_ptr<Connection> connection;  // null on failure
  std::error_code error;
};

// Checks the handshake, takes the connection over through the writer and
// writes the 101 answer in one write. A refused handshake writes nothing; a
// failure after the take-over closes the connection. Blocks for the write.
UpgradeResult upgrade(const http::Request& request, http::ResponseWriter& writer,
                      const Options& options);

struct ReadResult {
  int type = no_message;  // text_message, binary_message or no_message
  std::error_code error;
};

class Connection {
 public:
  Connection(std::unique_ptr<platform::Stream> stream, std::size_t read_buffer_size,
             std::size_t write_buffer_size);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Blocks until one whole message is in payload (replaced, not appended).
  // Pings are answered and close frames and protocol violations handled
  // inside. A failure is stored: every later read repeats it at once.
  ReadResult read_message(std::string& payload);

  // Writes the payload as one unmasked final frame of the type.
  std::error_code write_message(int type, std::string_view payload);

  // Closes the network connection; no close frame is written.
  std::error_code close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace websocket
