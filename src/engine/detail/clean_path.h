#pragma once
// Lexical cleaning of slash-separated paths, for the redirect.

#include <string>
#include <string_view>

namespace engine::detail {

// Lexical cleaning of a slash-separated path: one "/" for a run, "." and
// ".." resolved, no trailing "/" but for "/" itself; "." when empty.
std::string clean_path(std::string_view p);

}  // namespace engine::detail
