#pragma once
// Environment lookup.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The variable's value in UTF-8, or nullopt when it is not set. On Windows
// GetEnvironmentVariableW, which matches the name whatever its case.
std::optional<std::string> get_env(std::string_view name);

}  // namespace platform
