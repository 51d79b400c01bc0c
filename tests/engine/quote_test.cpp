#include "engine/detail/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::detail {
namespace {

TEST(QuotedText, PrintableStaysAndTheRestIsEscaped) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"/getMac", R"("/getMac")"},
      {"/a b", R"("/a b")"},
      {"/\"q\\", R"("/\"q\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"/\xe4\xbb\x93\xc3\xa9", "\"/\xe4\xbb\x93\xc3\xa9\""},       // CJK, é
      {"\xff/\xc3", R"("\xff/\xc3")"},                              // invalid and cut-off bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                        // an encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},                                // overlong "/"
      {"\xc2\xa0|\xc2\xad|\xc2\x85", R"("\u00a0|\u00ad|\u0085")"},  // no-break space, soft hyphen, NEL
      {"\xe2\x80\xa8", R"("\u2028")"},                              // line separator
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                      // a format character above U+FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                 // emoji: a symbol
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},                      // noncharacter
      {"\xcc\x81", "\"\xcc\x81\""},                                 // combining mark
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Printable, TableEdges) {
  EXPECT_TRUE(is_printable(U' '));
  EXPECT_TRUE(is_printable(U'~'));
  EXPECT_FALSE(is_printable(0x7F));
  EXPECT_FALSE(is_printable(0x3000));  // ideographic space: a separator
  EXPECT_TRUE(is_printable(0x4E00));
  EXPECT_TRUE(is_printable(0x9FFF));  // inside a First/Last block
  EXPECT_TRUE(is_printable(0x20000));
  EXPECT_FALSE(is_printable(0xE000));  // private use
  EXPECT_FALSE(is_printable(0x10FFFF));
  EXPECT_FALSE(is_printable(0x110000));
}

}  // namespace
}  // namespace engine::detail
