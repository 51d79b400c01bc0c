#pragma once
// The HTTP server's own failure kinds.

#include <system_error>

namespace http {

enum class errc {
  hijacked = 1,          // "http: connection has been hijacked"
  body_not_allowed,      // a body write for a status that carries none
  content_length,        // more body bytes than the declared Content-Length
  takeover_buffer_full,  // the take-over found the read buffer full and more bytes waiting
};

const std::error_category& http_category() noexcept;
inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), http_category()}; }

}  // namespace http

template <>
struct std::is_error_code_enum<http::errc> : std::true_type {};
