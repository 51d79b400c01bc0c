#pragma once
// Detached threads with a small fixed stack, one per connection.

#include <cstddef>
#include <functional>

namespace platform {

inline constexpr std::size_t connection_stack_size = 256 * 1024;

// Starts fn on a new detached thread with the given stack size. Returns false
// when the thread cannot be started (fn is then not called).
bool start_thread(std::size_t stack_size, std::function<void()> fn) noexcept;

// Sleeps the calling thread.
void sleep_ms(unsigned milliseconds) noexcept;

}  // namespace platform
