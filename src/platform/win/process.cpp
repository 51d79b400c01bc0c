#include "platform/process.h"

#include <winsock2.h>

#include <mutex>

namespace platform {

void init_process() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    // A failure shows later, as failing socket calls.
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace platform
