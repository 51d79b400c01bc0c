#pragma once
// The allowed origins: the one setting of the service.

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view allowed_origins_variable = "MAC_SERVICE_ALLOWED_ORIGINS";

// Splits a comma-separated list; blanks and tabs around entries are dropped,
// and so are empty entries.
std::vector<std::string> parse_origin_list(std::string_view list);

// MAC_SERVICE_ALLOWED_ORIGINS when it is set, else the list built in.
std::vector<std::string> load_allowed_origins();
