#pragma once
// The engine's mode, read from MAC_SERVICE_MODE before main runs.

#include <string_view>

namespace engine {

enum class Mode { debug, release, test };

inline constexpr std::string_view mode_variable = "MAC_SERVICE_MODE";
// Heads every debug-mode message of the engine.
inline constexpr std::string_view debug_prefix = "[MACWEB-debug] ";

// Unset or empty: debug; "debug", "release", "test" exactly; any other value
// has already ended the process with status 2 before main.
Mode mode() noexcept;
inline bool is_debug() noexcept { return mode() == Mode::debug; }

// Writes debug_prefix + text to standard output in debug mode only.
void debug_print(std::string_view text);

}  // namespace engine
