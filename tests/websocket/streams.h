#pragma once
// A stream for the layer's tests: a gate that can hold writes back.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/lent_stream.h"

namespace test {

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
