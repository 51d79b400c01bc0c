#pragma once
// The request logger and the failure recovery.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.h"
#include "platform/clock.h"

namespace engine::detail {

// Colours on: TERM is not exactly "dumb" (unset counts as not) and standard
// output is a terminal.
bool colour_switch(const std::optional<std::string>& term, bool stdout_terminal) noexcept;

struct LogEntry {
  platform::LocalTime time;
  std::chrono::nanoseconds latency{0};
  int status = 0;
  std::string_view client;
  std::string_view method;
  std::string_view path;  // with "?" and the raw query when there is one
  const std::vector<std::string>* errors = nullptr;
  bool colour = false;
};

// The whole request-log text: the log tag, the line and one
// "Error #%02d: %s\n" per recorded error.
std::string request_log_line(const LogEntry& entry);

// Writes one request-log line to standard output when the rest of the chain
// has finished.
NamedHandler request_logger(bool colour);

// Catches whatever escapes the rest of the chain, reports it on standard
// error and answers an empty 500 (or, for a broken connection, records it).
NamedHandler failure_recovery();

}  // namespace engine::detail
