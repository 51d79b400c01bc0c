#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

class OsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "os"; }
  std::string message(int code) const override { return system_message(code); }
  std::error_condition default_error_condition(int code) const noexcept override {
    // errno values are the generic ones, so std::errc comparisons work.
    return std::generic_category().default_error_condition(code);
  }
};

// strerror_r comes in two shapes: the GNU one returns the text, the XSI one
// fills the buffer and returns a status.
[[maybe_unused]] const char* strerror_text(char* result, const char*) { return result; }
[[maybe_unused]] const char* strerror_text(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}

}  // namespace

const std::error_category& os_category() noexcept {
  static const OsCategory category;
  return category;
}

std::error_code last_error() noexcept { return os_error(errno); }
std::error_code last_socket_error() noexcept { return os_error(errno); }

std::string system_message(int code) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "errno " + std::to_string(code);
  std::string out = text;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace platform
