#include "platform/stacktrace.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Outside an anonymous namespace, so its name is in the dynamic symbol table.
[[gnu::noinline]] void stacktrace_test_raise_here();
void stacktrace_test_raise_here() { throw std::runtime_error("x"); }

namespace {

TEST(CallTrace, ExceptionTraceIsTakenAtTheThrow) {
  std::vector<platform::StackFrame> frames;
  try {
    stacktrace_test_raise_here();
  } catch (const std::exception&) {
    // Another exception thrown and handled meanwhile keeps its own trace.
    try {
      throw 1;
    } catch (int) {
    }
    frames = platform::current_exception_trace();
  }
#if defined(__linux__)
  ASSERT_FALSE(frames.empty());
  bool found = false;
  for (const auto& f : frames)
    found = found || f.function.find("stacktrace_test_raise_here") != std::string::npos;
  EXPECT_TRUE(found) << frames.front().function;
#elif defined(_WIN32)
  // Modules and offsets only; the throw site is in the test program.
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().function.rfind("engine_tests.exe+0x", 0), 0u) << frames.front().function;
#else
  (void)frames;
#endif
  EXPECT_TRUE(platform::current_exception_trace().empty()) << "no exception is being handled";
}

TEST(CallTrace, CurrentTraceHasFrames) {
  const auto frames = platform::current_trace();
#if defined(__linux__) || defined(_WIN32)
  EXPECT_FALSE(frames.empty());
#endif
}

}  // namespace
