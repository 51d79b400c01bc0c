#include "platform/stacktrace.h"

// Placeholder until a platform tracer is in place: traces are empty, which
// failure reports allow.
namespace platform {

std::vector<StackFrame> current_exception_trace() { return {}; }
std::vector<StackFrame> current_trace(int) { return {}; }

}  // namespace platform
