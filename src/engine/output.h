#pragma once
// Where the engine's console lines go: request-log and debug lines to
// standard output, failure reports and the server's failure line to
// standard error. Start-up hands the engine the console; tests hand it a
// recorder and read what was written.

#include <string_view>

#include "platform/console.h"

namespace engine {

class Output {
 public:
  virtual ~Output() = default;
  // Writes the text, one whole line (or one whole report), in one piece, so
  // lines of concurrent requests never mix. Never fails.
  virtual void write(platform::StreamId stream, std::string_view text) noexcept = 0;
};

// The process's console: one platform::console_write per call.
Output& console_output() noexcept;

// Writes debug_prefix + text to standard output in debug mode only, in one
// write. Never fails.
void debug_print(Output& out, std::string_view text);

}  // namespace engine
