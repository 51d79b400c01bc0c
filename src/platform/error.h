#pragma once
// Operating-system failures as values: every platform call reports its
// failure as a std::error_code in os_category(), whose message() is the
// system's own text for the code.

#include <string>
#include <system_error>

namespace platform {

// errno values on POSIX; Win32 and Winsock codes on Windows.
const std::error_category& os_category() noexcept;

inline std::error_code os_error(int code) noexcept { return {code, os_category()}; }

// The calling thread's last error: errno, or GetLastError() on Windows.
std::error_code last_error() noexcept;

// The last socket error: errno, or WSAGetLastError() on Windows.
std::error_code last_socket_error() noexcept;

// The system's message for a code, without trailing line breaks. On Windows
// FormatMessageW in English (0x409), then in any language, then
// "winapi error #<code>". Never fails.
std::string system_message(int code);

}  // namespace platform
