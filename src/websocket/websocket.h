#pragma once
// The server side of RFC 6455 as the /getMac endpoint uses it: the upgrade,
// whole messages in, one frame per message out, and close.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/request.h"
#include "platform/stream.h"
#include "websocket/detail/write_token.h"
#include "websocket/errors.h"
#include "websocket/message_type.h"

namespace http {
class ResponseWriter;
}  // namespace http

namespace websocket {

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
UpgradeResult upgrade(const http::Request& request, http::ResponseWriter& writer, const Options& options);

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

  // Blocks until one whole message is in payload (replaced, not appended;
  // its capacity is reused). Pings are answered, pongs skipped, and close
  // frames and protocol violations answered inside. A failure after a
  // message began gives its type and the part collected. A failure is
  // stored: every later read repeats it at once.
  ReadResult read_message(std::string& payload);

  // Writes the payload as one unmasked final frame of the type, waiting for
  // the write lock without limit; up to the write buffer's size in one
  // network write, more in one gather write. Fails with bad_type,
  // invalid_control, the stored write failure, or the network's failure
  // (then stored).
  std::error_code write_message(int type, std::string_view payload);

  // Closes the network connection; no close frame is written.
  std::error_code close();

  // The close code of the stored read failure: the client's code for
  // errc::closed (1005 when it sent none), 1006 for errc::end_of_stream,
  // else 0. close_reason() is the client's reason text.
  int close_code() const noexcept { return close_code_; }
  const std::string& close_reason() const noexcept { return close_reason_; }

 private:
  friend UpgradeResult upgrade(const http::Request&, http::ResponseWriter&, const Options&);

  std::error_code fill();
  std::error_code read_exact(char* out, std::size_t n);
  std::error_code read_frames(std::string& payload, int& type);
  std::error_code read_frame_header(bool& fin, int& opcode, std::uint64_t& length);
  std::error_code read_payload(std::string& payload, std::uint64_t length);
  std::error_code handle_control(int opcode, std::size_t length);
  std::error_code write_control(int opcode, std::string_view payload);
  std::error_code finish_write(const platform::IoResult& r, int opcode);
  std::error_code stored_write_error() const;
  void store_write_error(std::error_code e);

  std::unique_ptr<platform::Stream> stream_;

  std::unique_ptr<char[]> read_buffer_;
  std::size_t read_capacity_;
  std::size_t read_pos_ = 0;
  std::size_t read_end_ = 0;

  // Header room in front of the payload room, so a frame of up to
  // write_room_ bytes leaves in one write without a second copy.
  std::unique_ptr<char[]> write_buffer_;
  std::size_t write_room_;

  detail::WriteToken write_lock_;
  mutable std::mutex write_error_lock_;
  std::error_code write_error_;  // set once, never changed after

  std::error_code read_error_;  // set once, never changed after

  bool message_open_ = false;
  std::uint64_t frame_remaining_ = 0;
  std::array<std::uint8_t, 4> mask_{};
  unsigned mask_pos_ = 0;
  std::uint64_t message_length_ = 0;

  int close_code_ = 0;
  std::string close_reason_;
};

}  // namespace websocket
