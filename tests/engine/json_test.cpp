/*
 * Checks compact JSON objects with sorted keys, and string escaping.
 */
#include "engine/detail/json.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::detail {
namespace {

TEST(Json, CompactSortedAndEscaped) {
  EXPECT_EQ(json_object({{"msg", "\xe6\x9c\x8d\xef\xbc\x8c ..."}}),
            "{\"msg\":\"\xe6\x9c\x8d\xef\xbc\x8c ...\"}");
  EXPECT_EQ(json_object({{"b", "1"}, {"a", "2"}}), R"({"a":"2","b":"1"})");
  EXPECT_EQ(json_object({}), "{}");
  std::string s;
  append_json_string(s, std::string("\"\\\n\t\x01<>&\xe2\x80\xa8\xff", 12));
  EXPECT_EQ(s, R"("\"\\\n\t\u0001\u003c\u003e\u0026\u2028\ufffd")");
}

}  // namespace
}  // namespace engine::detail
