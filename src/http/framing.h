#pragma once
// Pieces of a framed reply: reason phrases, the Date value, which statuses
// carry a body, and the bytes of a status line.

#include <chrono>
#include <string>
#include <string_view>

namespace http {

// The RFC 9110 reason phrase; empty for a code it does not name.
std::string_view reason_phrase(int status) noexcept;

// "HTTP/1.1 200 OK\r\n" (or "HTTP/1.0 ..."); a code without a phrase gets
// "status code N".
void append_status_line(std::string& out, bool http11, int status);

// The IMF-fixdate of RFC 9110 in UTC: "Sun, 06 Nov 1994 08:49:37 GMT".
void append_http_date(std::string& out, std::chrono::system_clock::time_point t);

// 1xx, 204 and 304 carry no body.
constexpr bool body_allowed_for_status(int status) noexcept {
  return !(status >= 100 && status <= 199) && status != 204 && status != 304;
}

}  // namespace http
