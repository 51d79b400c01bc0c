/*
 * Checks latency_text on each unit from nanoseconds up to hours, on both sides of every boundary.
 */
#include "engine/detail/latency.h"

#include <gtest/gtest.h>

#include <chrono>

namespace engine::detail {
namespace {

using namespace std::chrono_literals;

TEST(LatencyText, EachRangeAndItsBoundaries) {
  // Below a minute the fraction keeps every significant digit, so 1234500ns gives 1.2345ms; from a
  // minute on, parts under a second are dropped, so 2min+3700ms gives 2m3s.
  const struct {
    std::chrono::nanoseconds in;
    const char* out;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {350ns, "350ns"},
      {999ns, "999ns"},
      {1000ns, "1\u00b5s"},
      {15600ns, "15.6\u00b5s"},
      {1001ns, "1.001\u00b5s"},
      {999999ns, "999.999\u00b5s"},
      {1ms, "1ms"},
      {1234500ns, "1.2345ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1000000001ns, "1.000000001s"},
      {59500ms, "59.5s"},
      {60s, "1m0s"},
      {60s + 1ns, "1m0s"},  // over a minute: cut to whole seconds
      {2min + 3700ms, "2m3s"},
      {1h + 5s, "1h0m5s"},
      {1h, "1h0m0s"},
      {25h + 1min + 999ms, "25h1m0s"},
      {-1500ns, "-1.5\u00b5s"},
  };
  // The raw nanosecond count is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(latency_text(c.in), c.out) << c.in.count();
}

}  // namespace
}  // namespace engine::detail
