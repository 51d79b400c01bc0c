#pragma once
// Text forms of the engine's console lines and answers: pure functions.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace engine::detail {

// The number of characters of a UTF-8 text (bytes that do not continue a
// sequence).
std::size_t char_count(std::string_view s) noexcept;

// Appends s padded with blanks to `width` characters, right-aligned
// (pad_left) or left-aligned (pad_right). A longer text is not cut.
void append_pad_left(std::string& out, std::string_view s, std::size_t width);
void append_pad_right(std::string& out, std::string_view s, std::size_t width);

// "350ns", "15.6µs", "1.2345ms", "1.5s", "2m3s", "1h0m5s"; "0s" for zero.
// Latencies over a minute are cut to whole seconds first.
std::string latency_text(std::chrono::nanoseconds latency);

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool is_printable(char32_t c) noexcept;

// Appends s as a double-quoted text: printable characters as they are,
// everything else escaped, each byte of invalid UTF-8 as \xNN.
void append_quoted(std::string& out, std::string_view s);

// The host part of "host:port" / "[v6]:port" as a canonical IP address:
// dotted IPv4 (IPv4-mapped IPv6 too), shortest IPv6. Empty when the text
// does not split or the host is not an IP address.
std::string client_address(std::string_view remote_addr);

// Lexical cleaning of a slash-separated path: one "/" for a run, "." and
// ".." resolved, no trailing "/" but for "/" itself; "." when empty.
std::string clean_path(std::string_view p);

// Colours of the request-log line (when the colour switch is on).
std::string_view status_colour(int status) noexcept;
std::string_view method_colour(std::string_view method) noexcept;
inline constexpr std::string_view reset_colour = "\x1b[0m";

// A compact JSON object of string members, keys in byte order, strings
// escaped as HTML-safe JSON (<, >, & and U+2028/2029 as \u escapes; invalid
// UTF-8 as \ufffd).
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members);
void append_json_string(std::string& out, std::string_view s);

// Decodes one UTF-8 character at s[i]; width 1 and ok = false for a byte
// that does not start a valid sequence (overlong forms, surrogates and
// values past U+10FFFF included).
struct Utf8Char {
  char32_t value = 0;
  std::size_t width = 1;
  bool ok = false;
};
Utf8Char decode_utf8(std::string_view s, std::size_t i) noexcept;

}  // namespace engine::detail
