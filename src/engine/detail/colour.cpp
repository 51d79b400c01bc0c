/*
 * Picks the escape sequences that colour the status and the method in the request log. Statuses
 * are grouped by class of hundreds; methods are matched by exact, case-sensitive name.
 */
#include "engine/detail/colour.h"

namespace engine::detail {

std::string_view status_colour(int status) noexcept {
  if (status >= 200 && status < 300) return "\x1b[97;42m";
  if (status >= 300 && status < 400) return "\x1b[90;47m";
  if (status >= 400 && status < 500) return "\x1b[90;43m";
  // Every status outside 200-499, 1xx and 5xx alike, gets this last sequence.
  return "\x1b[97;41m";
}

std::string_view method_colour(std::string_view method) noexcept {
  if (method == "GET") return "\x1b[97;44m";
  if (method == "POST") return "\x1b[97;46m";
  if (method == "PUT") return "\x1b[90;43m";
  if (method == "DELETE") return "\x1b[97;41m";
  if (method == "PATCH") return "\x1b[97;42m";
  if (method == "HEAD") return "\x1b[97;45m";
  if (method == "OPTIONS") return "\x1b[90;47m";
  // Any other method gets the reset sequence, so it shows without colour.
  return reset_colour;
}

}  // namespace engine::detail
