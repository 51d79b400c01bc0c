#pragma once
// Closing a handle that other threads may be using. The handle is shut down
// at once, which wakes calls blocked on it, but closed only when the last
// call in progress has returned: a handle value closed under a running call
// could be reused by a new connection, and that call would then read or
// write another peer's data.

#include <mutex>
#include <system_error>

namespace platform::detail {

class SharedHandle {
 public:
  // Marks one call in progress; false once closing has begun.
  class Use {
   public:
    explicit Use(SharedHandle& h) : h_(h), ok_(h.enter()) {}
    ~Use() {
      if (ok_) h_.leave();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    SharedHandle& h_;
    bool ok_;
  };

  SharedHandle() = default;
  SharedHandle(const SharedHandle&) = delete;
  SharedHandle& operator=(const SharedHandle&) = delete;

 protected:
  ~SharedHandle() = default;

  // Shuts the handle down and closes it now, or when its last call returns.
  // Only the first call does anything.
  std::error_code close_shared() {
    std::lock_guard<std::mutex> hold(lock_);
    if (closing_) return {};
    closing_ = true;
    if (users_ == 0) {
      shutdown_handle(false);
      return close_handle();
    }
    shutdown_handle(true);
    return {};
  }

  // Stops all traffic on the handle; `busy` when calls are still running on
  // it and must be woken.
  virtual void shutdown_handle(bool busy) noexcept = 0;
  virtual std::error_code close_handle() noexcept = 0;

 private:
  bool enter() {
    std::lock_guard<std::mutex> hold(lock_);
    if (closing_) return false;
    ++users_;
    return true;
  }
  void leave() {
    std::lock_guard<std::mutex> hold(lock_);
    if (--users_ == 0 && closing_) close_handle();
  }

  std::mutex lock_;
  int users_ = 0;
  bool closing_ = false;
};

}  // namespace platform::detail
