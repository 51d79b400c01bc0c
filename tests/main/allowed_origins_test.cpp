#include "main/allowed_origins.h"

#include <gtest/gtest.h>

namespace {

TEST(AllowedOrigins, ParsesCommaSeparatedList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_origin_list(""), V{});
  EXPECT_EQ(parse_origin_list(" , ,\t"), V{});
  EXPECT_EQ(parse_origin_list("https://wms.example.com"), V{"https://wms.example.com"});
  EXPECT_EQ(parse_origin_list(" http://a:8080 ,\thttp://b ,,"), (V{"http://a:8080", "http://b"}));
  EXPECT_EQ(parse_origin_list("http://a\t,\thttp://b \t"), (V{"http://a", "http://b"}));
  // A blank entry in the middle is skipped; the entries behind it still count.
  EXPECT_EQ(parse_origin_list("http://a,,http://b"), (V{"http://a", "http://b"}));
  EXPECT_EQ(parse_origin_list("http://a, \t,http://b"), (V{"http://a", "http://b"}));
  EXPECT_EQ(parse_origin_list(",http://a"), V{"http://a"});
}

}  // namespace
