#pragma once
// The connection read buffer: 4096 bytes over a stream, with the read budget
// that bounds a request head.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "http/limits.h"
#include "platform/stream.h"

namespace http {

enum class ReadStatus {
  ok,
  end,    // the end of the stream, or the budget spent
  error,  // the stream failed
};

class Reader {
 public:
  explicit Reader(platform::Stream& stream);

  // From now on at most `bytes` more are taken from the stream; when they are
  // spent the stream reads as ended.
  void set_budget(std::int64_t bytes) noexcept { remain_ = bytes; }
  void lift_budget() noexcept { remain_ = std::numeric_limits<std::int64_t>::max(); }
  bool budget_spent() const noexcept { return remain_ <= 0; }

  // Bytes buffered and not yet consumed.
  std::size_t buffered() const noexcept { return end_ - begin_; }
  const char* data() const noexcept { return buf_.get() + begin_; }
  void consume(std::size_t n) noexcept { begin_ += n; }

  // Blocks until at least n bytes are buffered (n <= the buffer size) or the
  // stream ends or fails; the status tells which.
  ReadStatus fill_to(std::size_t n);

  // One line without its "\n" or "\r\n", appended to `line`. A last line cut
  // off by the end of the stream comes back as ok when it holds any byte.
  // Blocks. `max` bounds the line; a longer one gives error with
  // line_too_long() set.
  ReadStatus read_line(std::string& line, std::size_t max = std::numeric_limits<std::size_t>::max());
  bool line_too_long() const noexcept { return line_too_long_; }

  // Up to `size` bytes, from the buffer first, else with one stream read.
  // Blocks until at least one byte has come.
  ReadStatus read_some(char* out, std::size_t size, std::size_t& got);

  // Takes in, without blocking, bytes that have already arrived, as far as
  // the buffer has room; true when the buffer is full and more bytes wait
  // (one of them is then taken and lost).
  bool take_in_arrived();

  std::error_code error() const noexcept { return error_; }

  // Gives up the buffer (after the take-over); the reader is unusable then.
  void release() noexcept;

 private:
  ReadStatus fill_once();

  platform::Stream& stream_;
  std::unique_ptr<char[]> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::int64_t remain_ = std::numeric_limits<std::int64_t>::max();
  std::error_code error_;
  bool line_too_long_ = false;
};

}  // namespace http
