#pragma once
// The connection's write lock: one token that every frame write holds while
// it writes. Built on a condition variable rather than std::timed_mutex,
// whose steady-clock wait (pthread_mutex_clocklock) ThreadSanitizer does not
// see, so a TSan build would report every timed wait as a bad unlock.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace websocket::detail {

class WriteToken {
 public:
  // Blocks until the token is free, without limit.
  void acquire() {
    std::unique_lock lock(mu_);
    free_.wait(lock, [&] { return !held_; });
    held_ = true;
  }
  // Blocks until the token is free or the deadline passes; false: not taken.
  bool acquire_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (!free_.wait_until(lock, deadline, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

// Gives the token back when the scope ends.
class TokenHold {
 public:
  explicit TokenHold(WriteToken& t) noexcept : t_(t) {}
  ~TokenHold() { t_.release(); }
  TokenHold(const TokenHold&) = delete;
  TokenHold& operator=(const TokenHold&) = delete;

 private:
  WriteToken& t_;
};

}  // namespace websocket::detail
