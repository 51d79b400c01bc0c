/*
 * Windows error codes as std::error_code values in one "os" category. GetLastError and
 * WSAGetLastError values both feed it, its message text comes from FormatMessageW converted to
 * UTF-8, and common codes compare equal to portable std::errc conditions.
 */
#include "platform/error.h"

#include <winsock2.h>
// After winsock2.h:
#include <windows.h>

#include "platform/text.h"

namespace platform {
namespace {

class OsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "os"; }
  std::string message(int code) const override { return system_message(code); }

  // The codes a caller may want to compare with std::errc.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case WSAECONNRESET:
      case ERROR_NETNAME_DELETED:
        return std::errc::connection_reset;
      case WSAECONNABORTED:
        return std::errc::connection_aborted;
      case WSAESHUTDOWN:
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
        return std::errc::broken_pipe;
      case WSAETIMEDOUT:
        return std::errc::timed_out;
      case WSAEADDRINUSE:
        return std::errc::address_in_use;
      case WSAENOTSOCK:
        return std::errc::not_a_socket;
      case WSAEINTR:
        return std::errc::interrupted;
      case WSA_OPERATION_ABORTED:
        return std::errc::operation_canceled;
      case WSAEWOULDBLOCK:
        return std::errc::operation_would_block;
      case WSAECONNREFUSED:
        return std::errc::connection_refused;
      case WSAENOBUFS:
        return std::errc::no_buffer_space;
      case WSAEMFILE:
        return std::errc::too_many_files_open;
      case ERROR_ACCESS_DENIED:
      case WSAEACCES:
        return std::errc::permission_denied;
      // Unlisted codes stay in this category, so they compare equal only to the same os code.
      default:
        return {code, *this};
    }
  }
};

// The message length, or 0 when the system has none in that language.
DWORD format(DWORD code, DWORD language, wchar_t (&buffer)[300]) {
  // IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are supplied.
  return FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, language, buffer, 300, nullptr);
}

}  // namespace

const std::error_category& os_category() noexcept {
  // One static instance, so every os_error shares a category, and categories compare by address.
  static const OsCategory category;
  return category;
}

std::error_code last_error() noexcept { return os_error(static_cast<int>(GetLastError())); }
std::error_code last_socket_error() noexcept { return os_error(WSAGetLastError()); }

std::string system_message(int code) {
  const auto id = static_cast<DWORD>(code);
  wchar_t buffer[300];
  DWORD n = format(id, 0x409, buffer);
  // Language 0 lets the system pick by its own search order when 0x409 has no text.
  if (n == 0) n = format(id, 0, buffer);
  if (n == 0) return "winapi error #" + std::to_string(id);
  const std::u16string_view text(reinterpret_cast<const char16_t*>(buffer), n);
  // System messages end in a line break, which is dropped before conversion.
  return detail::utf16_to_utf8(detail::trim_line_breaks(text));
}

}  // namespace platform
