/*
 * Tests the parts of a failure report: the request dump, a stack listing that reads source lines
 * from disk, the check for a broken network connection, the failure text, and the coloured report
 * in each form.
 */
#include "engine/detail/report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "engine/net_error.h"

namespace engine::detail {
namespace {

TEST(RequestDump, HostCodingsSortedHeadersAndMasking) {
  http::Request r;
  r.method = "POST";
  r.target = "/getMac?x=1";
  r.major = 1;
  r.minor = 1;
  r.host = "127.0.0.1:8888";
  r.transfer_encoding = {"chunked"};
  r.headers.add("Zeta", "z");
  r.headers.add("Cookie", "session=secret");
  r.headers.add("Authorization", "Basic c2VjcmV0");
  r.headers.add("Proxy-Authorization", "Bearer x");
  r.headers.add("Accept", "a1");
  r.headers.add("Accept", " a2\t");
  r.headers.add("X-Multi", "one\r\ntwo\nthree");
  r.headers.add("Trailer", "X");
  // Host and Transfer-Encoding follow the request line. The other headers are sorted by name, with
  // repeats kept in order and values trimmed. CR and LF each become a space, credentials are
  // masked as *, and Trailer is left out.
  EXPECT_EQ(request_dump(r),
            "POST /getMac?x=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:8888\r\n"
            "Transfer-Encoding: chunked\r\n"
            "Accept: a1\r\n"
            "Accept: a2\r\n"
            "Authorization: *\r\n"
            "Cookie: *\r\n"
            "Proxy-Authorization: *\r\n"
            "X-Multi: one  two three\r\n"
            "Zeta: z\r\n"
            "\r\n");
}

// Only an origin-form target with a non-empty host gets a Host line.
TEST(RequestDump, NoHostLineForAbsoluteTargetsOrEmptyHost) {
  http::Request r;
  r.method = "GET";
  r.target = "http://h/getMac";
  r.host = "h";
  r.major = 1;
  r.minor = 0;
  EXPECT_EQ(request_dump(r), "GET http://h/getMac HTTP/1.0\r\n\r\n");
  r.target = "/";
  r.host = "";
  EXPECT_EQ(request_dump(r), "GET / HTTP/1.0\r\n\r\n");
}

TEST(StackListing, EntriesAndSourceLines) {
  const std::string path = ::testing::TempDir() + "engine_listing_src.cpp";
  {
    std::ofstream f(path);
    // The second line is read back with its surrounding spaces and tab trimmed.
    f << "first\n  \tpanic(here);  \nthird\n";
  }
  std::string out;
  append_stack_listing(out, {{0x1a2b, "example.com/pkg/sub.Type.Method", path, 2},
                             {0xff, "fn", path, 9},
                             {0x10, "engine::f()", "", 0},
                             {0x0, "", "/no/such/file.cpp", 7},
                             {0x20, "", "", 0}});
  EXPECT_EQ(out, path + ":2 (0x1a2b)\n\tType.Method: panic(here);\n" + path +
                     ":9 (0xff)\n\tfn: ???\n"
                     "engine::f():0 (0x10)\n"
                     "/no/such/file.cpp:7 (0x0)\n"
                     "?:0 (0x20)\n");
}

// System messages differ between platforms; these are fixed.
class FixedMessages final : public std::error_category {
 public:
  const char* name() const noexcept override { return "fixed"; }
  // Code 1's capitalised text still counts as a broken connection below, while code 3 stands for a
  // network error that does not.
  std::string message(int e) const override {
    switch (e) {
      case 1:
        return "Broken Pipe";
      case 2:
        return "Connection reset by peer";
      default:
        return "Connection refused";
    }
  }
};
const FixedMessages fixed_messages;

TEST(BrokenConnection, OnlyNetworkErrorsWithThoseTexts) {
  // Returns what the thrower throws as an exception_ptr, or a null one if it returns normally.
  const auto caught = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  const std::error_code pipe(1, fixed_messages);
  const std::error_code reset(2, fixed_messages);
  const std::error_code refused(3, fixed_messages);
  EXPECT_TRUE(is_broken_connection(caught([&] { throw NetError("write tcp a->b", "write", pipe); })));
  EXPECT_TRUE(is_broken_connection(caught([&] { throw NetError("read tcp a->b", "read", reset); })));
  EXPECT_FALSE(is_broken_connection(caught([&] { throw NetError("dial tcp", "connect", refused); })));
  // The same words outside a network error do not count.
  EXPECT_FALSE(is_broken_connection(caught([] { throw std::runtime_error("write: broken pipe"); })));
  EXPECT_FALSE(is_broken_connection(caught([] { throw 42; })));

  // A NetError's text joins its context, operation and message with ": ". Other exceptions give
  // what(), and a thrown non-exception value gives a fixed text.
  EXPECT_EQ(failure_text(caught([&] { throw NetError("write tcp a->b", "write", pipe); })),
            "write tcp a->b: write: Broken Pipe");
  EXPECT_EQ(failure_text(caught([] { throw std::logic_error("boom"); })), "boom");
  EXPECT_EQ(failure_text(caught([] { throw 42; })), "unknown failure");
}

TEST(FailureReport, FormsByCase) {
  // Every form starts with two newlines, red and the time. broken_connection adds the message and
  // dump. debug adds a [Recovery] header, then the dump, message and stack. release keeps only the
  // header and message.
  const platform::LocalTime t{2024, 3, 5, 14, 7, 9};
  EXPECT_EQ(failure_report(ReportForm::broken_connection, t, "write: broken pipe", "DUMP\r\n\r\n", "STACK"),
            "\n\n\x1b[31m2024/03/05 14:07:09 write: broken pipe\nDUMP\r\n\r\n\x1b[0m\n");
  EXPECT_EQ(failure_report(ReportForm::debug, t, "boom", "DUMP\r\n\r\n", "a:1 (0x1)\n"),
            "\n\n\x1b[31m2024/03/05 14:07:09 [Recovery] 2024/03/05 - 14:07:09 panic recovered:\n"
            "DUMP\r\n\r\n\nboom\na:1 (0x1)\n\x1b[0m\n");
  EXPECT_EQ(
      failure_report(ReportForm::release, t, "boom", "DUMP", ""),
      "\n\n\x1b[31m2024/03/05 14:07:09 [Recovery] 2024/03/05 - 14:07:09 panic recovered:\nboom\n\x1b[0m\n");
}

}  // namespace
}  // namespace engine::detail
