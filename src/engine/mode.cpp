#include "engine/mode.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/detail/report.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/stacktrace.h"

namespace engine {

namespace detail {

bool parse_mode(std::string_view value, Mode& out) noexcept {
  if (value.empty() || value == "debug") {
    out = Mode::debug;
  } else if (value == "release") {
    out = Mode::release;
  } else if (value == "test") {
    out = Mode::test;
  } else {
    return false;
  }
  return true;
}

}  // namespace detail

namespace {

// Reads the mode variable; a value that is not accepted ends the process
// here, before main has written anything.
Mode initial_mode() {
  platform::init_process();
  const std::optional<std::string> value = platform::get_env(mode_variable);
  Mode m = Mode::debug;
  if (!value || detail::parse_mode(*value, m)) return m;
  std::string report = "panic: macweb mode unknown: ";
  report += *value;
  report += " (available mode: debug release test)\n\n";
  detail::append_stack_listing(report, platform::current_trace());
  platform::console_write(platform::StreamId::err, report);
  std::_Exit(2);
}

// Set during static initialisation, so before main.
Mode current_mode = initial_mode();

}  // namespace

Mode mode() noexcept { return current_mode; }

void set_mode(Mode m) noexcept { current_mode = m; }

}  // namespace engine
