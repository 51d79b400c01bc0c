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
}

}  // namespace
