/*
 * Gives websocket::errc values their text through one std::error_category, the one that
 * make_error_code in errors.h attaches. The category is a function-local static, so every
 * error_code built from errc shares one category object and the name "websocket". message maps
 * each enumerator to a fixed sentence, and any other integer gets a generic text that carries its
 * number.
 */
#include "websocket/errors.h"

#include <string>

namespace websocket {

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "websocket"; }
  // The switch has no default, so each enumerator needs its own case; a value outside the enum,
  // such as 99, skips every case and reads "websocket: error 99".
  std::string message(int e) const override {
    switch (static_cast<errc>(e)) {
      case errc::no_connection_upgrade:
        return "websocket: 'upgrade' token not found in 'Connection' header";
      case errc::no_upgrade_websocket:
        return "websocket: 'websocket' token not found in 'Upgrade' header";
      case errc::method_not_get:
        return "websocket: request method is not GET";
      case errc::unsupported_version:
        return "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
      case errc::origin_not_allowed:
        return "websocket: request origin not allowed";
      case errc::missing_key:
        return "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header is missing or blank";
      case errc::data_before_handshake:
        return "websocket: client sent data before handshake is complete";
      case errc::protocol:
        return "websocket: protocol error";
      case errc::closed:
        return "websocket: close frame received";
      case errc::end_of_stream:
        return "websocket: close 1006 (abnormal closure): unexpected EOF";
      case errc::read_limit:
        return "websocket: read limit exceeded";
      case errc::bad_type:
        return "websocket: bad message type";
      case errc::close_sent:
        return "websocket: close sent";
      case errc::write_timeout:
        return "websocket: write timeout";
      case errc::invalid_control:
        return "websocket: invalid control frame";
    }
    return "websocket: error " + std::to_string(e);
  }
};

}  // namespace

const std::error_category& websocket_category() noexcept {
  // Built once, on the first call. Returning this one object matters because error_category
  // comparison goes by address.
  static const Category category;
  return category;
}

}  // namespace websocket
