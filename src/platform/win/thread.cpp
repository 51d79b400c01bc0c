#include "platform/thread.h"

#include <process.h>
#include <windows.h>

#include <memory>

namespace platform {
namespace {

unsigned __stdcall run(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

bool start_thread(std::size_t stack_size, std::function<void()> fn) noexcept {
  std::unique_ptr<std::function<void()>> task;
  try {
    task = std::make_unique<std::function<void()>>(std::move(fn));
  } catch (...) {
    return false;
  }
  // The size reserves address space only; pages are committed as used.
  const std::uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), run, task.get(),
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) return false;
  task.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(h));
  return true;
}

void sleep_ms(unsigned milliseconds) noexcept { Sleep(milliseconds); }

}  // namespace platform
