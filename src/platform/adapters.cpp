#include "platform/adapters.h"

namespace platform {

// Puts the failed call's name first, then the system's message for the error code.
std::string AdapterListError::text() const {
  std::string out = "route ip+net: ";
  out += call;
  out += ": ";
  out += code.message();
  return out;
}

}  // namespace platform
