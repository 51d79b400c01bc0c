/*
 * Checks the standalone framing helpers: HTTP dates in IMF-fixdate form, status lines and reason
 * phrases, which statuses allow a body, token search in comma-separated lists, and the time prefix
 * of log lines.
 */
#include "http/framing.h"

#include <gtest/gtest.h>

#include "http/error_log.h"
#include "http/tokens.h"

namespace {

TEST(Framing, HttpDateIsImfFixdateInUtc) {
  using namespace std::chrono;
  struct Case {
    std::int64_t unix_seconds;
    const char* text;
  };
  const Case cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1735689599, "Tue, 31 Dec 2024 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    std::string out;
    // Seconds since the epoch become a system_clock time point, which is printed in UTC.
    http::append_http_date(out, system_clock::time_point(seconds(c.unix_seconds)));
    EXPECT_EQ(out, c.text);
  }
}

TEST(Framing, StatusLines) {
  std::string out;
  http::append_status_line(out, true, 404);
  http::append_status_line(out, false, 200);
  // A code with no reason phrase gets the words status code and its number instead.
  http::append_status_line(out, true, 299);
  EXPECT_EQ(out, "HTTP/1.1 404 Not Found\r\nHTTP/1.0 200 OK\r\nHTTP/1.1 299 status code 299\r\n");
  EXPECT_EQ(http::reason_phrase(301), "Moved Permanently");
  EXPECT_EQ(http::reason_phrase(417), "Expectation Failed");
  EXPECT_EQ(http::reason_phrase(500), "Internal Server Error");
  // 101, 204 and 304 replies carry no body.
  EXPECT_FALSE(http::body_allowed_for_status(204));
  EXPECT_FALSE(http::body_allowed_for_status(304));
  EXPECT_FALSE(http::body_allowed_for_status(101));
  EXPECT_TRUE(http::body_allowed_for_status(200));
}

TEST(Framing, TokensWithBlankTabAndCommaBoundaries) {
  // Blanks, tabs and commas all separate tokens, matching ignores case, and only whole tokens
  // count, so closed and x-close do not match.
  EXPECT_TRUE(http::has_token("close", "close"));
  EXPECT_TRUE(http::has_token("Keep-Alive, CLOSE", "close"));
  EXPECT_TRUE(http::has_token("foo\tclose", "close"));
  EXPECT_TRUE(http::has_token("keep-alive close", "close"));
  EXPECT_TRUE(http::has_token("keep-alive,close", "close"));
  EXPECT_TRUE(http::has_token("close,keep-alive", "close"));
  EXPECT_TRUE(http::has_token("close\tkeep-alive", "close"));
  EXPECT_FALSE(http::has_token("closed", "close"));
  EXPECT_FALSE(http::has_token("x-close", "close"));
  EXPECT_FALSE(http::has_token("", "close"));
}

TEST(ErrorLog, PrefixAndLineFeed) {
  const platform::LocalTime t{2024, 1, 31, 9, 5, 7};
  // The fields are zero-padded, and a line feed is added only when the message does not already
  // end in one.
  EXPECT_EQ(http::format_log_line(t, "http: x"), "2024/01/31 09:05:07 http: x\n");
  EXPECT_EQ(http::format_log_line(t, "a\nb\n"), "2024/01/31 09:05:07 a\nb\n");
}

}  // namespace
