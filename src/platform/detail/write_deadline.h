#pragma once
// One end time for a whole timed write. A write may take several sends
// (the system takes part of the bytes, or a call is interrupted), and a send
// time limit set on the socket starts over with each of them: without this
// a write could run for several times its limit.

#include <chrono>

namespace platform::detail {

class WriteDeadline {
 public:
  using clock = std::chrono::steady_clock;

  // limit zero: no time limit, and the clock is never read.
  explicit WriteDeadline(std::chrono::microseconds limit) noexcept
      : limit_(limit), end_(limit.count() > 0 ? clock::now() + limit : clock::time_point{}) {}

  bool timed() const noexcept { return limit_.count() > 0; }

  // The limit for the next send of a timed write: the whole limit for the
  // first one, what is left of it for each later one; zero or less once the
  // end time has passed.
  std::chrono::microseconds next() noexcept {
    if (first_) {
      first_ = false;
      return limit_;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(end_ - clock::now());
  }

 private:
  std::chrono::microseconds limit_;
  clock::time_point end_;
  bool first_ = true;
};

}  // namespace platform::detail
