#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

std::mutex out_lock;
std::mutex err_lock;

}  // namespace

void console_write(StreamId stream, std::string_view text) noexcept {
  const int fd = stream == StreamId::out ? STDOUT_FILENO : STDERR_FILENO;
  std::lock_guard<std::mutex> hold(stream == StreamId::out ? out_lock : err_lock);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or failing stream loses the text
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
