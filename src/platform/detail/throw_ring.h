#pragma once
// The stacks of the last few throws of a thread. A trace must be taken when
// an exception is thrown, since by the time a handler catches it the stack
// has been unwound; the platform's __cxa_throw wrapper records into this.

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>

namespace platform::detail {

inline constexpr std::size_t max_throw_frames = 64;

struct ThrowTrace {
  const void* object = nullptr;  // the thrown object
  std::size_t count = 0;
  std::array<void*, max_throw_frames> frames{};
};

// A few entries, so a throw caught and handled while another exception is in
// flight does not lose the outer one's trace.
class ThrowRing {
 public:
  // The entry for a new throw of `object`; the caller fills in its frames.
  ThrowTrace& record(const void* object) noexcept {
    ThrowTrace& t = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    t.object = object;
    t.count = 0;
    return t;
  }

  // The trace of the exception now being handled, or null.
  const ThrowTrace* current() const noexcept {
    const std::exception_ptr p = std::current_exception();
    if (!p) return nullptr;
    // The thrown object's address, which libstdc++'s and libc++'s
    // exception_ptr hold as their one member.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, &p, sizeof object);
    for (const ThrowTrace& t : entries_) {
      if (t.object == object && t.count > 0) return &t;
    }
    return nullptr;
  }

 private:
  std::array<ThrowTrace, 4> entries_{};
  std::size_t next_ = 0;
};

// This thread's ring.
inline thread_local ThrowRing throw_ring;

}  // namespace platform::detail
