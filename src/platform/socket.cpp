#include "platform/socket.h"

// The handle ownership that both systems share; closing is per system.
namespace platform {

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    s_ = o.release();
  }
  return *this;
}

native_socket Socket::release() noexcept {
  const native_socket s = s_;
  s_ = invalid_socket;
  return s;
}

}  // namespace platform
