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
      {std::string("\x01\x0e\x1b\x1f \x7e", 6), R"("\x01\x0e\x1b\x1f ~")"},  // around the named escapes
      {"\xc2\x80|\xc2\x9f|\xc2\xa1", "\"\\u0080|\\u009f|\xc2\xa1\""},        // C1 controls, then ¡
      {"\xef\xbb\xbf|\xef\xbf\xbf", R"("\ufeff|\uffff")"},                   // BOM, noncharacter
      {"\xed\x9f\xbf|\xee\x80\x80", R"("\ud7ff|\ue000")"},                   // around the surrogates
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},                                 // the last surrogate
      {"\xe4\xbb/\xf0\x9f\x98", R"("\xe4\xbb/\xf0\x9f\x98")"},    // cut short, mid-text and at the end
      {"\xc3\xc3\xa9", "\"\\xc3\xc3\xa9\""},                      // cut short by the next lead byte
      {"\x80|\xbf\xbf/\xc1\xbf", R"("\x80|\xbf\xbf/\xc1\xbf")"},  // lone continuations; C1 lead
      {"\xe0\x9f\xbf|\xf0\x8f\xbf\xbf", R"("\xe0\x9f\xbf|\xf0\x8f\xbf\xbf")"},  // U+07FF, U+FFFF overlong
      {"\xf4\x90\x80\x80|\xf5\x80\x80\x80", R"("\xf4\x90\x80\x80|\xf5\x80\x80\x80")"},  // past U+10FFFF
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
