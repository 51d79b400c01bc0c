#include "platform/thread.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <memory>

namespace platform {
namespace {

void* run(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

// glibc carves the thread's static TLS out of the requested stack; with large
// TLS (a sanitizer runtime, for one) little stack would be left. glibc's own
// helper tells that share, so it is added on top; other C libraries lack it.
std::size_t tls_share(const pthread_attr_t* attr) {
  using MinStack = std::size_t (*)(const pthread_attr_t*);
  static const auto min_stack = reinterpret_cast<MinStack>(dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
  return min_stack != nullptr ? min_stack(attr) : 0;
}

}  // namespace

bool start_thread(std::size_t stack_size, std::function<void()> fn) noexcept {
  std::unique_ptr<std::function<void()>> task;
  try {
    task = std::make_unique<std::function<void()>>(std::move(fn));
  } catch (...) {
    return false;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A size the system refuses (below its minimum) leaves its default stack.
  if (stack_size > 0) pthread_attr_setstacksize(&attr, stack_size + tls_share(&attr));
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run, task.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  task.release();  // the thread owns it now
  return true;
}

void sleep_ms(unsigned milliseconds) noexcept {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

}  // namespace platform
