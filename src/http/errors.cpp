/*
 * Provides the "http" error category, which turns errc values into the fixed messages carried by
 * std::error_code.
 */
#include "http/errors.h"

#include <string>

namespace http {

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "http"; }
  std::string message(int e) const override {
    switch (static_cast<errc>(e)) {
      case errc::hijacked:
        return "http: connection has been hijacked";
      case errc::body_not_allowed:
        return "http: request method or response status code does not allow body";
      case errc::content_length:
        return "http: wrote more than the declared Content-Length";
      case errc::takeover_buffer_full:
        return "http: the read buffer is full and more bytes are waiting";
    }
    // Values outside the enum fall through the switch to a numbered message: 9 gives "http: error
    // 9".
    return "http: error " + std::to_string(e);
  }
};

}  // namespace

const std::error_category& http_category() noexcept {
  static const Category category;
  return category;
}

}  // namespace http
