#pragma once
// The JSON answer's encoding.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace engine::detail {

// A compact JSON object of string members, keys in byte order, strings
// escaped as HTML-safe JSON (<, >, & and U+2028/2029 as \u escapes; invalid
// UTF-8 as \ufffd).
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members);
// Not the quoted path (quote.h): a JSON parser needs valid UTF-8 and only JSON's escapes, HTML-safe.
void append_json_string(std::string& out, std::string_view s);

}  // namespace engine::detail
