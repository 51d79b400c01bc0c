/*
 * Tests the UTF-8 and UTF-16 converters and three helpers used for console output and system
 * messages. The helpers cut text into console-sized pieces, strip trailing line breaks and
 * recognise MSYS/Cygwin pseudo-terminal pipe names. Each test runs a table of inputs and expected
 * results.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::detail::console_piece;
using platform::detail::is_msys_pty_name;
using platform::detail::trim_line_breaks;
using platform::detail::utf16_to_utf8;
using platform::detail::utf8_to_utf16;

// U+FFFD, the replacement character that the converters put in for bad input.
constexpr char16_t R = 0xFFFD;

// A cut sequence gives one replacement per byte read, and decoding resumes at the next byte, so a
// following ASCII char or lead byte still decodes.
TEST(Utf8ToUtf16, EachInvalidByteBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "GET /\n", u"GET /\n"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE4\xBB\x93\xE5\x82\xA8", u"\u4ED3\u50A8"},
      {"full-width mark", "\xEF\xBC\x81", u"\uFF01"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"stray continuation",
       "a\x80"
       "b",
       {u'a', R, u'b'}},
      {"cut at the end", "\xE4\xBB", {R, R}},
      {"cut before ascii",
       "\xE4\xBB"
       "A",
       {R, R, u'A'}},
      {"cut before a lead", "\xE4\xE4\xBB\x93", {R, u'\u4ED3'}},
      {"overlong two", "\xC0\x80", {R, R}},
      {"overlong three", "\xE0\x80\x80", {R, R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"bad leads", "\xF5\xFE\xFF", {R, R, R}},
  };
  // The case name in the failure message shows which row broke.
  for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.in), c.out) << c.name;
}

TEST(Utf16ToUtf8, RoundTripsAndReplacesUnpairedSurrogates) {
  const std::string text = "\xE8\x8E\xB7\xE5\x8F\x96 ok \xF0\x9F\x98\x80";
  // Valid text must survive the trip through UTF-16 and back unchanged.
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
  // A lone high or low surrogate, in the middle or alone, becomes the three-byte UTF-8 replacement
  // character.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xD83D)}), "\xEF\xBF\xBD");
}

// The piece length never exceeds max and never ends on a high surrogate. The one exception is max
// 1 on a pair, where a piece that small must split it.
TEST(ConsolePiece, NeverMoreThanTheLimitNorASplitPair) {
  const std::u16string pair = u"\U0001F600";
  struct Case {
    std::u16string text;
    std::size_t max, expected;
  } cases[] = {
      {u"", 16000, 0},
      {u"abc", 16000, 3},
      {std::u16string(16000, u'a'), 16000, 16000},
      {std::u16string(16001, u'a'), 16000, 16000},
      {std::u16string(15999, u'a') + pair, 16000, 15999},         // pair across the cut
      {std::u16string(15998, u'a') + pair + u"b", 16000, 16000},  // pair ends at the cut
      {u"ab" + pair, 3, 2},
      {pair, 1, 1},  // no smaller piece exists
  };
  // Example: 15999 'a' plus a pair with max 16000 gives 15999, because taking 16000 would cut the
  // pair.
  for (const auto& c : cases) EXPECT_EQ(console_piece(c.text, c.max), c.expected) << c.text.size();

  // Cutting a long text piece by piece gives it back whole, no piece over the limit.
  std::u16string text;
  // Two of every three steps add a surrogate pair, so cuts often land beside a pair.
  for (int i = 0; i < 20000; ++i) text += i % 3 ? pair : u"x";
  std::u16string joined;
  for (std::u16string_view left = text; !left.empty();) {
    // The one-argument form uses console_piece_units as its limit.
    const std::size_t n = console_piece(left);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, platform::detail::console_piece_units);
    // A piece ending in a high surrogate would split a pair across two writes.
    EXPECT_FALSE(left[n - 1] >= 0xD800 && left[n - 1] <= 0xDBFF);
    joined += left.substr(0, n);
    left.remove_prefix(n);
  }
  EXPECT_EQ(joined, text);
}

// Any trailing run of \r and \n is removed; inner breaks and trailing spaces stay.
TEST(TrimLineBreaks, RemovesOnlyTrailingBreaks) {
  struct Case {
    std::u16string_view in, out;
  } cases[] = {
      {u"", u""},
      {u"Access is denied.", u"Access is denied."},
      {u"Access is denied.\r\n", u"Access is denied."},
      {u"two\r\nlines\n\r\r\n", u"two\r\nlines"},
      {u"\r\n\n", u""},
      {u"ends in blank \r\n", u"ends in blank "},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_line_breaks(c.in), c.out);
}

// The name must start with a backslash, bare or after \Device\NamedPipe\. Then come "msys-" or
// "cygwin-" in that case, a non-empty part, "-pty" plus a number, "-to-" or "-from-", and
// "master".
TEST(MsysPtyName, AcceptsOnlyThePtyPipeForm) {
  struct Case {
    std::u16string_view name;
    bool pty;
  } cases[] = {
      {u"\\msys-dd50a72ab4668b33-pty0-to-master", true},
      {u"\\cygwin-e022582115c10879-pty4-from-master", true},
      {u"\\Device\\NamedPipe\\msys-dd50a72ab4668b33-pty1-to-master", true},
      {u"\\Device\\NamedPipe\\cygwin-1-pty12-from-master", true},
      {u"\\msys-dd50a72ab4668b33-pty0-to-master-nat", true},  // more parts are fine
      {u"\\msys--pty0-to-master", false},                     // empty second part
      {u"\\msys-dd50-tty0-to-master", false},
      {u"\\msys-dd50-pty0-into-master", false},
      {u"\\msys-dd50-pty0-to-slave", false},
      {u"\\msys-dd50-pty0-to", false},
      {u"msys-dd50-pty0-to-master", false},
      {u"\\MSYS-dd50-pty0-to-master", false},
      {u"\\Device\\NamedPipe\\other-dd50-pty0-to-master", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_msys_pty_name(c.name), c.pty) << utf16_to_utf8(c.name);
  }
}

}  // namespace
