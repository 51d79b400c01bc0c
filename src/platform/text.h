#pragma once
// Text conversions and name checks behind the Windows console, environment
// and system messages. Pure functions, built on every system so they can be
// tested anywhere.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::detail {

// The most UTF-16 units one WriteConsoleW call is given.
inline constexpr std::size_t console_piece_units = 16000;

// UTF-8 to UTF-16; every byte that is not part of a valid UTF-8 sequence
// (stray continuation, bad lead, overlong form, surrogate, beyond U+10FFFF,
// cut-off sequence) becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// The length of the next console piece of text: at most max_units, one less
// when the cut would split a surrogate pair. 0 only for an empty text.
std::size_t console_piece(std::u16string_view text, std::size_t max_units = console_piece_units);

// The text without every line feed and carriage return at its end.
std::u16string_view trim_line_breaks(std::u16string_view text);

// Whether a pipe name is an MSYS or Cygwin pty, such as
// "\msys-dd50a72ab4668b33-pty0-to-master" (as GetFileInformationByHandleEx
// gives it) or the same under "\Device\NamedPipe" (as NtQueryObject does).
bool is_msys_pty_name(std::u16string_view name);

}  // namespace platform::detail
