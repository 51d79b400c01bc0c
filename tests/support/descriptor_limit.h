#pragma once
// POSIX only: a scope in which the process can open no further descriptor,
// so that the next call that needs one fails with EMFILE.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace test {

class NoFreeDescriptors {
 public:
  // Lowers the open-file limit to the lowest free descriptor.
  NoFreeDescriptors() {
    const int lowest_free = ::open("/dev/null", O_RDONLY);
    if (lowest_free < 0 || ::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    ::close(lowest_free);
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    active_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
  }
  ~NoFreeDescriptors() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  // Whether the limit was lowered.
  bool active() const noexcept { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

}  // namespace test
