#include "platform/environment.h"

#include <windows.h>

#include "platform/text.h"

namespace platform {

std::optional<std::string> get_env(std::string_view name) {
  std::u16string wide_name = detail::utf8_to_utf16(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  std::u16string value(128, u'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(key, reinterpret_cast<wchar_t*>(value.data()),
                                            static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < value.size()) {
      value.resize(n);
      return detail::utf16_to_utf8(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

}  // namespace platform
