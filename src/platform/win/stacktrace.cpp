#include "platform/stacktrace.h"

#include <windows.h>

// Windows offers the addresses of the calling thread's frames; names, files
// and lines would need debug information that the program does not ship.
// Traces of exceptions would have to be taken at the throw, which the
// runtime offers no hook for: they are empty, as failure reports allow.

namespace platform {

std::vector<StackFrame> current_exception_trace() { return {}; }

std::vector<StackFrame> current_trace(int skip) {
  void* frames[62];
  const DWORD first = 1 + static_cast<DWORD>(skip > 0 ? skip : 0);  // this function itself
  const USHORT count = CaptureStackBackTrace(first, 62 - first, frames, nullptr);
  std::vector<StackFrame> out(count);
  for (USHORT i = 0; i < count; ++i) out[i].address = reinterpret_cast<std::uintptr_t>(frames[i]);
  return out;
}

}  // namespace platform
