/*
 * Table test of clean_path: each input must give exactly the expected output, and a failure prints
 * the input. Rows show an empty path becoming ".", ".." climbing only in relative paths, and "/.."
 * stopping at the root.
 */
#include "engine/detail/clean_path.h"

#include <gtest/gtest.h>

namespace engine::detail {
namespace {

TEST(CleanPath, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"/api", "/api"},
      {"//x//y/", "/x/y"},
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"..", ".."},
      {"../../a", "../../a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"abc/def/", "abc/def"},
      {"/a b!", "/a b!"},
      {"/...", "/..."},  // three dots are a name
      {"..a/.b/a..", "..a/.b/a.."},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_path(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace engine::detail
