#pragma once
// The engine's mode, read from MAC_SERVICE_MODE before main runs.

#include <string_view>

namespace engine {

enum class Mode { debug, release, test };

inline constexpr std::string_view mode_variable = "MAC_SERVICE_MODE";
// Heads every debug-mode message of the engine.
inline constexpr std::string_view debug_prefix = "[MACWEB-debug] ";
// Heads every request-log line.
inline constexpr std::string_view log_tag = "[MACWEB] ";

// Unset or empty: debug; "debug", "release", "test" exactly; any other value
// has already ended the process with status 2 before main.
Mode mode() noexcept;
inline bool is_debug() noexcept { return mode() == Mode::debug; }

// Replaces the mode read at start-up. Call before the engine is built and
// before any request is served; the mode is read without a lock.
void set_mode(Mode m) noexcept;

namespace detail {

// The mode a value of the mode variable selects; false for a value that is
// not accepted. An unset variable is the empty value.
bool parse_mode(std::string_view value, Mode& out) noexcept;

}  // namespace detail

}  // namespace engine
