#pragma once
// Colours of the request-log line (when the colour switch is on).

#include <string_view>

namespace engine::detail {

std::string_view status_colour(int status) noexcept;
std::string_view method_colour(std::string_view method) noexcept;
inline constexpr std::string_view reset_colour = "\x1b[0m";

}  // namespace engine::detail
