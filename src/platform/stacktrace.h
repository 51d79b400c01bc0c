#pragma once
// Call traces for failure reports.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct StackFrame {
  std::uintptr_t address = 0;
  std::string function;  // empty when unknown
  std::string file;      // source file, empty when unknown
  int line = 0;          // 0 when unknown
};

// The call trace of the exception now being handled (call inside a catch
// block), innermost first, as captured when it was thrown; empty when the
// platform cannot tell.
std::vector<StackFrame> current_exception_trace();

// The calling thread's trace, innermost first, skipping `skip` frames.
std::vector<StackFrame> current_trace(int skip = 0);

}  // namespace platform
