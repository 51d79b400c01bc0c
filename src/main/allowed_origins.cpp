/*
 * Reads the list of allowed origins from the environment variable, falling back to a list fixed at
 * build time, and splits either one with parse_origin_list.
 */
#include "main/allowed_origins.h"

#include "platform/environment.h"

#ifndef MAC_SERVICE_DEFAULT_ALLOWED_ORIGINS
#define MAC_SERVICE_DEFAULT_ALLOWED_ORIGINS ""
#endif

std::vector<std::string> parse_origin_list(std::string_view list) {
  std::vector<std::string> origins;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    const auto first = entry.find_first_not_of(" \t");
    // An entry of only blanks is skipped, so " a.com ,, b.com " gives {"a.com", "b.com"}.
    if (first == std::string_view::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    origins.emplace_back(entry);
  }
  return origins;
}

std::vector<std::string> load_allowed_origins() {
  // When the variable is set, its list replaces the built-in one entirely rather than adding to
  // it.
  if (auto value = platform::get_env(allowed_origins_variable)) return parse_origin_list(*value);
  return parse_origin_list(MAC_SERVICE_DEFAULT_ALLOWED_ORIGINS);
}
