#include "platform/stacktrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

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

// A listing runs down to the start of the thread and no further: no frame
// past it (a null return address, or what lies beyond one), and a frame is
// put down as an offset into a module only when it lies inside that module.
TEST(CallTrace, ThreadTraceEndsAtTheThreadStart) {
  std::vector<platform::StackFrame> current;
  std::vector<platform::StackFrame> thrown;
  std::thread task([&] {
    current = platform::current_trace();
    try {
      stacktrace_test_raise_here();
    } catch (const std::exception&) {
      thrown = platform::current_exception_trace();
    }
  });
  task.join();
  for (const auto* frames : {&current, &thrown}) {
    const char* which = frames == &current ? "current" : "thrown";
#if defined(__linux__) || defined(_WIN32)
    EXPECT_FALSE(frames->empty()) << which;
#endif
    for (const platform::StackFrame& f : *frames) {
      EXPECT_NE(f.address, 0u) << which << ": " << f.function;
#ifdef _WIN32
      // "<module>+0x<offset>": an image spans less than 4 GiB.
      const std::size_t plus = f.function.rfind("+0x");
      if (plus == std::string::npos) continue;
      const unsigned long long offset = std::strtoull(f.function.c_str() + plus + 3, nullptr, 16);
      EXPECT_LT(offset, 1ULL << 32) << which << ": " << f.function;
#endif
    }
  }
}

}  // namespace
