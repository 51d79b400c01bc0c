#include "platform/console.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

// Whether a stream is a console is asked once per handle: on first use, and
// again only if the standard handle was replaced since (SetStdHandle, or the
// C runtime's _dup2 onto descriptor 1 or 2).
struct ConsoleStream {
  DWORD id;
  std::mutex lock;
  HANDLE handle = nullptr;  // guarded by lock
  bool console = false;

  explicit ConsoleStream(DWORD which) : id(which) {}

  // The handle to write to, or nullptr when there is none. Call under lock.
  HANDLE current() {
    const HANDLE h = GetStdHandle(id);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    if (h != handle) {
      DWORD mode;
      handle = h;
      console = GetConsoleMode(h, &mode) != 0;
    }
    return h;
  }
};

ConsoleStream& stream_for(StreamId id) {
  static ConsoleStream out(STD_OUTPUT_HANDLE);
  static ConsoleStream err(STD_ERROR_HANDLE);
  return id == StreamId::out ? out : err;
}

void write_console(HANDLE h, std::string_view text) {
  const std::u16string wide = detail::utf8_to_utf16(text);
  std::u16string_view left = wide;
  while (!left.empty()) {
    const std::size_t piece = detail::console_piece(left);
    DWORD written = 0;
    if (!WriteConsoleW(h, left.data(), static_cast<DWORD>(piece), &written, nullptr) || written == 0) return;
    left.remove_prefix(written < piece ? written : piece);
  }
}

void write_file(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = text.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

using GetFileInformationByHandleExFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
using NtQueryObjectFn = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

// The pipe's name: through GetFileInformationByHandleEx (FileNameInfo) where
// kernel32 has it, else NtQueryObject (ObjectNameInformation). Empty when
// neither tells.
std::u16string handle_name(HANDLE h) {
  alignas(8) unsigned char buffer[4096 + 16];
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto by_handle = kernel ? reinterpret_cast<GetFileInformationByHandleExFn>(reinterpret_cast<void*>(
                                      GetProcAddress(kernel, "GetFileInformationByHandleEx")))
                                : nullptr;
  if (by_handle != nullptr) {
    if (GetFileType(h) != FILE_TYPE_PIPE) return {};
    constexpr int file_name_info = 2;
    if (!by_handle(h, file_name_info, buffer, sizeof buffer - 2)) return {};
    DWORD bytes;
    std::memcpy(&bytes, buffer, sizeof bytes);  // FILE_NAME_INFO::FileNameLength
    if (bytes > sizeof buffer - 2 - sizeof(DWORD)) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(buffer + sizeof(DWORD)), bytes / 2);
  }
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto query =
      ntdll
          ? reinterpret_cast<NtQueryObjectFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")))
          : nullptr;
  if (query == nullptr) return {};
  constexpr int object_name_information = 1;
  ULONG got = 0;
  if (query(h, object_name_information, buffer, sizeof buffer, &got) < 0) return {};
  // OBJECT_NAME_INFORMATION: a UNICODE_STRING (length in bytes, then the pointer).
  USHORT bytes;
  std::memcpy(&bytes, buffer, sizeof bytes);
  const wchar_t* name;
  std::memcpy(&name, buffer + sizeof(void*), sizeof name);
  if (name == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(name), bytes / 2);
}

}  // namespace

void console_write(StreamId id, std::string_view text) noexcept {
  ConsoleStream& s = stream_for(id);
  try {
    std::lock_guard<std::mutex> hold(s.lock);
    const HANDLE h = s.current();
    if (h == nullptr) return;  // no such stream: the text is lost
    if (s.console) {
      write_console(h, text);
    } else {
      write_file(h, text);
    }
  } catch (...) {
    // Out of memory for the wide text: lost like any failed write.
  }
}

bool stdout_is_terminal() noexcept {
  const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) return true;
  try {
    return detail::is_msys_pty_name(handle_name(h));
  } catch (...) {
    return false;
  }
}

}  // namespace platform
