#pragma once
// The server's error log: its own lines on standard error, each with a
// local date-and-time prefix.

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace http {

class ErrorLog {
 public:
  virtual ~ErrorLog() = default;
  // Writes one line; a line feed is added when the message has none at its
  // end. Never fails.
  virtual void print(std::string_view message) noexcept = 0;
};

// The log on standard error: one console write per line.
ErrorLog& standard_error_log() noexcept;

// A routine's qualified name from the compiler's signature of it, as a log
// line names it: "void engine::Context::json(int, ...)" gives
// "engine::Context::json".
std::string_view routine_name(std::string_view signature) noexcept;

// "2024/01/31 09:05:07 " + message, ending in a line feed.
std::string format_log_line(const platform::LocalTime& t, std::string_view message);

}  // namespace http
