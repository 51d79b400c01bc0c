#include "platform/stacktrace.h"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include "platform/detail/throw_ring.h"
#include "platform/hex.h"

// Traces of exceptions are taken when they are thrown, since by the time a
// handler catches one the stack has been unwound: the link wraps
// __cxa_throw (-Wl,--wrap=__cxa_throw), and the wrapper records the stack
// before it hands over to the runtime's own. Windows tells the frames'
// addresses and modules; names, files and lines would need debug
// information that the program does not ship, so a frame shows as
// "<module>+0x<offset>".

extern "C" void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

namespace platform {

namespace {

constexpr DWORD max_frames = 62;  // the limit of CaptureStackBackTrace on old systems
static_assert(max_frames <= detail::max_throw_frames);

// Whether address lies in the image that module (its base address) maps.
bool in_image(HMODULE module, std::uintptr_t address) {
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
  return address >= base && address - base < nt->OptionalHeader.SizeOfImage;
}

std::vector<StackFrame> symbolise(void* const* frames, USHORT count) {
  // The walk can run on past the thread's start into a null return address
  // and whatever lies beyond it: the listing ends at the first null frame.
  USHORT used = 0;
  while (used < count && frames[used] != nullptr) ++used;
  std::vector<StackFrame> out(used);
  for (USHORT i = 0; i < used; ++i) {
    StackFrame& f = out[i];
    f.address = reinterpret_cast<std::uintptr_t>(frames[i]);
    HMODULE module = nullptr;
    // Some loaders answer for an address outside every module with the
    // executable: such a frame stays unnamed.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(frames[i]), &module) ||
        !in_image(module, f.address)) {
      continue;
    }
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) continue;
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
      if (*p == '\\' || *p == '/') base = p + 1;
    }
    f.function = base;
    f.function += "+0x";
    append_hex(f.function, f.address - reinterpret_cast<std::uintptr_t>(module));
  }
  return out;
}

}  // namespace

std::vector<StackFrame> current_exception_trace() {
  const detail::ThrowTrace* t = detail::throw_ring.current();
  if (t == nullptr) return {};
  return symbolise(t->frames.data(), static_cast<USHORT>(t->count));
}

std::vector<StackFrame> current_trace(int skip) {
  void* frames[max_frames];
  const DWORD first = 1 + static_cast<DWORD>(skip > 0 ? skip : 0);  // this function itself
  const USHORT count = CaptureStackBackTrace(first, max_frames - first, frames, nullptr);
  return symbolise(frames, count);
}

}  // namespace platform

extern "C" void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  platform::detail::ThrowTrace& t = platform::detail::throw_ring.record(object);
  // Skip this wrapper: the first frame is the throw site.
  t.count = CaptureStackBackTrace(1, platform::max_frames, t.frames.data(), nullptr);
  __real___cxa_throw(object, type, destroy);
  std::abort();  // the runtime's __cxa_throw does not return
}
