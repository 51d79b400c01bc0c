#pragma once
// Streams for the layer's tests: one that lends a MemoryStream out (so the
// test can look at it after the layer has dropped its handle), and a gate
// that can hold writes back.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/memory_stream.h"

namespace test {

class LentStream : public platform::Stream {
 public:
  explicit LentStream(MemoryStream& m) : m_(m) {}
  platform::IoResult read_some(char* b, std::size_t n) override { return m_.read_some(b, n); }
  platform::IoResult write(std::string_view d) override { return m_.write(d); }
  platform::IoResult write2(std::string_view a, std::string_view b) override { return m_.write2(a, b); }
  std::error_code set_write_timeout(std::chrono::milliseconds t) override { return m_.set_write_timeout(t); }
  std::error_code shutdown_write() override { return m_.shutdown_write(); }
  std::error_code close() override { return m_.close(); }
  std::string_view peer_address() const override { return m_.peer_address(); }

 protected:
  MemoryStream& m_;
};

// Writes wait while the gate is shut; entered() tells that one is waiting.
class GateStream final : public LentStream {
 public:
  using LentStream::LentStream;
  platform::IoResult write(std::string_view d) override {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    return m_.write(d);
  }
  void wait_entered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

}  // namespace test
