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
    }
    return "http: error " + std::to_string(e);
  }
};

}  // namespace

const std::error_category& http_category() noexcept {
  static const Category category;
  return category;
}

}  // namespace http
