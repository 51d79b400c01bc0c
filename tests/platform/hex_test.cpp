/*
 * Checks both hex writers: append_hex writes lowercase digits with no leading zeros, and
 * append_hex_fixed writes exactly the given count of digits.
 */
#include "platform/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace platform {
namespace {

TEST(Hex, MinimalAndFixedWidths) {
  const struct {
    std::uint64_t v;
    const char* minimal;
    const char* fixed4;
  } cases[] = {
      {0, "0", "0000"},
      {0xa, "a", "000a"},
      {0x1f600, "1f600", "f600"},  // the fixed form keeps the low digits
      {0xffffffffffffffff, "ffffffffffffffff", "ffff"},
      {0x8000000000000000, "8000000000000000", "0000"},
  };
  for (const auto& c : cases) {
    std::string m, f;
    append_hex(m, c.v);
    // With width 4, zeros pad short values, and longer ones keep only the last four digits, so
    // 0x8000000000000000 gives "0000".
    append_hex_fixed(f, c.v, 4);
    EXPECT_EQ(m, c.minimal) << c.v;
    EXPECT_EQ(f, c.fixed4) << c.v;
  }
}

}  // namespace
}  // namespace platform
