#pragma once
// A write buffer over a sink: bytes gather until the buffer is full, a write
// larger than the room left goes through at once when the buffer is empty,
// and the first failure sticks.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/stream.h"

namespace http {

template <class Sink>
class BufferedWriter {
 public:
  BufferedWriter(std::size_t size, Sink sink)
      : sink_(sink), buf_(std::make_unique<char[]>(size)), size_(size) {}

  std::size_t buffered() const noexcept { return n_; }
  std::error_code error() const noexcept { return err_; }

  // Blocks when the sink does. On failure `bytes` tells how many were taken.
  platform::IoResult write(std::string_view p) {
    std::size_t taken = 0;
    while (p.size() > size_ - n_ && !err_) {
      std::size_t n;
      if (n_ == 0) {
        const platform::IoResult r = sink_(p);
        n = r.bytes;
        err_ = r.error;
      } else {
        n = size_ - n_;
        std::memcpy(buf_.get() + n_, p.data(), n);
        n_ += n;
        flush();
      }
      taken += n;
      p.remove_prefix(n);
    }
    if (err_) return {taken, err_};
    std::memcpy(buf_.get() + n_, p.data(), p.size());
    n_ += p.size();
    return {taken + p.size(), {}};
  }

  // Hands everything buffered to the sink.
  std::error_code flush() {
    if (err_) return err_;
    if (n_ == 0) return {};
    const platform::IoResult r = sink_(std::string_view(buf_.get(), n_));
    if (r.error || r.bytes < n_) {
      err_ = r.error ? r.error : std::make_error_code(std::errc::io_error);
      return err_;
    }
    n_ = 0;
    return {};
  }

  // Drops what is buffered and frees the buffer; writes fail afterwards.
  void release() noexcept {
    buf_.reset();
    size_ = 0;
    n_ = 0;
    if (!err_) err_ = std::make_error_code(std::errc::not_connected);
  }

 private:
  Sink sink_;
  std::unique_ptr<char[]> buf_;
  std::size_t size_;
  std::size_t n_ = 0;
  std::error_code err_;
};

}  // namespace http
