/*
 * Checks that the pad helpers count characters rather than bytes, so the six-byte, five-character
 * time gets three blanks to reach 8, and that longer text is appended whole.
 */
#include "engine/detail/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::detail {
namespace {

TEST(Padding, CountsCharactersAndNeverCuts) {
  std::string s;
  append_pad_left(s, "1.5\u00b5s", 8);
  EXPECT_EQ(s, "   1.5\u00b5s");
  s.clear();
  append_pad_right(s, "GET", 7);
  EXPECT_EQ(s, "GET    ");
  s.clear();
  append_pad_right(s, "PROPFIND", 7);
  EXPECT_EQ(s, "PROPFIND");
}

}  // namespace
}  // namespace engine::detail
