#pragma once
// A byte stream: what the HTTP and WebSocket layers read and write. The
// socket implements it for real; tests and fuzzers use an in-memory one.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace platform {

struct IoResult {
  std::size_t bytes = 0;
  std::error_code error;
};

class Stream {
 public:
  virtual ~Stream() = default;

  // Blocks until at least one byte is there. bytes == 0 with no error is the
  // end of the stream.
  virtual IoResult read_some(char* buffer, std::size_t size) = 0;

  // Takes, without waiting, bytes that have already arrived, at most size:
  // bytes == 0 when none are there (or the stream has ended). Streams that
  // cannot tell report none.
  virtual IoResult read_available(char* buffer, std::size_t size) {
    (void)buffer;
    (void)size;
    return {};
  }

  // Writes all bytes with one system write where the system takes them in
  // one. Fails with the system's error; bytes tells how many got out.
  virtual IoResult write(std::string_view data) = 0;

  // Writes a then b with one gather write.
  virtual IoResult write2(std::string_view a, std::string_view b) = 0;

  // A time limit for each following write as a whole, however many system
  // calls it takes; zero clears it.
  virtual std::error_code set_write_timeout(std::chrono::milliseconds timeout) = 0;

  // Closes the sending direction only.
  virtual std::error_code shutdown_write() = 0;

  // Closes the connection; a read or write waiting on it then fails.
  virtual std::error_code close() = 0;

  // The peer's address text, "a.b.c.d:port"; empty when unknown.
  virtual std::string_view peer_address() const = 0;
};

}  // namespace platform
