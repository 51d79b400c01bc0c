/*
 * Checks the escape sequences that status_colour and method_colour return. Statuses go by range:
 * 299 shares the 200 sequence, and 101 shares the 500 one. Methods go by exact upper-case name, so
 * lower-case "get" gets the plain "\x1b[0m".
 */
#include "engine/detail/colour.h"

#include <gtest/gtest.h>

namespace engine::detail {
namespace {

TEST(Colours, StatusAndMethodTables) {
  EXPECT_EQ(status_colour(200), "\x1b[97;42m");
  EXPECT_EQ(status_colour(299), "\x1b[97;42m");
  EXPECT_EQ(status_colour(301), "\x1b[90;47m");
  EXPECT_EQ(status_colour(404), "\x1b[90;43m");
  EXPECT_EQ(status_colour(500), "\x1b[97;41m");
  EXPECT_EQ(status_colour(101), "\x1b[97;41m");
  EXPECT_EQ(method_colour("GET"), "\x1b[97;44m");
  EXPECT_EQ(method_colour("POST"), "\x1b[97;46m");
  EXPECT_EQ(method_colour("PUT"), "\x1b[90;43m");
  EXPECT_EQ(method_colour("DELETE"), "\x1b[97;41m");
  EXPECT_EQ(method_colour("PATCH"), "\x1b[97;42m");
  EXPECT_EQ(method_colour("HEAD"), "\x1b[97;45m");
  EXPECT_EQ(method_colour("OPTIONS"), "\x1b[90;47m");
  EXPECT_EQ(method_colour("get"), "\x1b[0m");
}

}  // namespace
}  // namespace engine::detail
