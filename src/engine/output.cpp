/*
 * Sends engine text to the process console through one shared ConsoleOutput, and builds each debug
 * line in a single string so it goes out in one write.
 */
#include "engine/output.h"

#include <string>

#include "engine/mode.h"

namespace engine {

namespace {

class ConsoleOutput final : public Output {
 public:
  void write(platform::StreamId stream, std::string_view text) noexcept override {
    platform::console_write(stream, text);
  }
};

}  // namespace

Output& console_output() noexcept {
  static ConsoleOutput console;
  return console;
}

void debug_print(Output& out, std::string_view text) {
  if (!is_debug()) return;
  std::string line;
  line.reserve(debug_prefix.size() + text.size());
  line += debug_prefix;
  line += text;
  out.write(platform::StreamId::out, line);
}

}  // namespace engine
