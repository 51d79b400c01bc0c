/*
 * Tests the text helpers: latency formatting, quoting, the printable table, client addresses, path
 * cleaning, padding, colour tables and JSON. Each table-driven test streams its input on failure
 * so that the failing row is named.
 */
#include "engine/detail/text.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::detail {
namespace {

using namespace std::chrono_literals;

TEST(LatencyText, EachRangeAndItsBoundaries) {
  // A negative duration keeps its sign in front of the normal form: -1500ns gives -1.5µs.
  const struct {
    std::chrono::nanoseconds in;
    const char* out;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {350ns, "350ns"},
      {999ns, "999ns"},
      {1000ns, "1\u00b5s"},
      {15600ns, "15.6\u00b5s"},
      {1001ns, "1.001\u00b5s"},
      {999999ns, "999.999\u00b5s"},
      {1ms, "1ms"},
      {1234500ns, "1.2345ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1000000001ns, "1.000000001s"},
      {59500ms, "59.5s"},
      {60s, "1m0s"},
      {60s + 1ns, "1m0s"},  // over a minute: cut to whole seconds
      {2min + 3700ms, "2m3s"},
      {1h + 5s, "1h0m5s"},
      {1h, "1h0m0s"},
      {25h + 1min + 999ms, "25h1m0s"},
      {-1500ns, "-1.5\u00b5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(latency_text(c.in), c.out) << c.in.count();
}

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

// Each check sits on an edge of the table: both ends of printable ASCII, a point inside a ranged
// block, and values at and past the top of Unicode.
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

// Input is host:port, with surrounding whitespace trimmed and a port required. The result is
// canonical: mapped IPv4 as a dotted quad, lower-case hex, and the first longest run of two or
// more zero groups written as ::. Any malformed input gives an empty string.
TEST(ClientAddress, CanonicalFormsAndFailures) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"127.0.0.1:40000", "127.0.0.1"},
      {"  10.1.2.3:1 \t", "10.1.2.3"},
      {"[::ffff:7f00:1]:80", "127.0.0.1"},
      {"[::ffff:127.0.0.1]:80", "127.0.0.1"},
      {"[::1]:80", "::1"},
      {"[2001:DB8:0:0:1:0:0:1]:80", "2001:db8::1:0:0:1"},
      {"[2001:db8:0:1:1:1:1:1]:1", "2001:db8:0:1:1:1:1:1"},
      {"[0:0:0:0:0:0:0:0]:1", "::"},
      {"[fe80::1:2]:1", "fe80::1:2"},
      {"[1:0:0:2:0:0:0:3]:1", "1:0:0:2::3"},
      {"[::1.2.3.4]:1", "::102:304"},
      {"127.0.0.1", ""},  // no port
      {"", ""},
      {"::1:80", ""},   // too many colons
      {"[::1:80", ""},  // missing bracket
      {"[::1]80:1", ""},
      {"localhost:80", ""},   // not an address
      {"127.0.0.01:80", ""},  // leading zero
      {"256.0.0.1:80", ""},
      {"1.2.3:80", ""},
      {"[1::2::3]:1", ""},
      {"[1:2:3:4:5:6:7:8:9]:1", ""},
      {"[12345::]:1", ""},
      {"[fe80::1%eth0]:1", ""},  // zones are not addresses
  };
  for (const auto& c : cases) EXPECT_EQ(client_address(c.in), c.out) << c.in;
}

// Runs of / collapse and . is dropped. A .. removes the element before it, vanishes at the root,
// but stays at the start of a relative path. A trailing / goes, an empty result becomes ".", and
// other characters pass through.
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
  };
  for (const auto& c : cases) EXPECT_EQ(clean_path(c.in), c.out) << c.in;
}

TEST(Padding, CountsCharactersAndNeverCuts) {
  std::string s;
  // Widths count characters, not bytes: 1.5µs is five characters in six bytes, so width 8 adds
  // three spaces. Text wider than the width stays whole.
  append_pad_left(s, "1.5\u00b5s", 8);
  EXPECT_EQ(s, "   1.5\u00b5s");
  s.clear();
  append_pad_right(s, "GET", 7);
  EXPECT_EQ(s, "GET    ");
  s.clear();
  append_pad_right(s, "PROPFIND", 7);
  EXPECT_EQ(s, "PROPFIND");
}

// Status colours go by range: 2xx green, 3xx white, 4xx yellow, and anything else red, such as
// 101. Method names must match exactly, so lower-case get gets only the reset code.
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

// Keys come out sorted whatever the input order, with no whitespace added; no pairs give {}.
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
