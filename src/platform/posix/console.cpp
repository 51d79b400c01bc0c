#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <shared_mutex>

namespace platform {
namespace {

// A text of up to PIPE_BUF bytes leaves in one write that the kernel keeps
// whole on a file, a terminal and a pipe alike, so such texts need not wait
// for each other: they share the stream's lock. A longer text may be split
// by the kernel into several writes and holds the lock alone.
std::shared_mutex out_lock;
std::shared_mutex err_lock;

void write_all(int fd, const char* p, std::size_t left) noexcept {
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

}  // namespace

void console_write(StreamId stream, std::string_view text) noexcept {
  const int fd = stream == StreamId::out ? STDOUT_FILENO : STDERR_FILENO;
  std::shared_mutex& lock = stream == StreamId::out ? out_lock : err_lock;
  if (text.size() <= PIPE_BUF) {
    std::shared_lock<std::shared_mutex> hold(lock);
    write_all(fd, text.data(), text.size());
  } else {
    std::unique_lock<std::shared_mutex> hold(lock);
    write_all(fd, text.data(), text.size());
  }
}

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
