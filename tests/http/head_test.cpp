/*
 * Tests read_request_head on heads read from an in-memory stream, checking the outcome it gives
 * and the Request it fills, and checks the server's own canned reply for each failed outcome. Each
 * head goes through a Reader whose budget is set to head_read_budget. outcome_all_ways reads the
 * same input whole, byte by byte and split near the middle, and requires one outcome for all
 * three, so a result never depends on where the reads end. Further tests cover body lengths and
 * codings, the Content-Length range, the read budget, failed reads and skipping blank lines after
 * a POST.
 */
#include "http/head.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/memory_stream.h"

namespace http {

// Failures name the outcome rather than print its bytes.
void PrintTo(HeadOutcome o, std::ostream* os) {
  // Indexed by the outcome's value, so the names must follow HeadOutcome's order; a value past the
  // last name would index outside the array.
  static constexpr const char* names[] = {"ok",
                                          "no_reply",
                                          "too_large",
                                          "unsupported_encoding",
                                          "bad_request",
                                          "version_not_supported",
                                          "missing_host",
                                          "malformed_host",
                                          "invalid_header_name"};
  *os << names[static_cast<int>(o)];
}

}  // namespace http

namespace {

using http::HeadOutcome;

// One head's outcome and the request it filled; the request is only checked when the outcome is
// ok.
struct Parsed {
  HeadOutcome outcome;
  http::Request request;
};

// Reads one head from the input handed out in pieces of `piece` bytes.
Parsed read_head(const std::string& input, std::size_t piece = 0) {
  test::MemoryStream stream(input, piece);
  http::Reader reader(stream);
  reader.set_budget(http::head_read_budget);
  Parsed p;
  // read_request_head fills the request as it parses and returns how the head ended.
  p.outcome = http::read_request_head(reader, p.request);
  return p;
}

// Whole, byte by byte, and split in the middle must agree.
HeadOutcome outcome_all_ways(const std::string& input) {
  const HeadOutcome whole = read_head(input).outcome;
  EXPECT_EQ(read_head(input, 1).outcome, whole) << "byte by byte";
  // Half the size plus one, so 20 bytes go as 11 and then 9, and an empty input still gets a piece
  // size of 1.
  EXPECT_EQ(read_head(input, input.size() / 2 + 1).outcome, whole) << "split";
  return whole;
}

struct HeadCase {
  const char* name;
  std::string input;
  HeadOutcome outcome;
};

// The field that lets an HTTP/1.1 head pass the Host check.
const std::string host = "Host: a\r\n";

// Host is required from 1.1 on, 1.2 included, but not on 1.0. A name with a blank gives
// invalid_header_name, unless another separator makes it a plain bad request. A blank before the
// colon keeps a field from counting as Host. On 1.1 a coding other than chunked, or chunked twice,
// gets 501, while 1.0 ignores it. Equal Content-Length values merge; differing ones are refused
// unless chunked drops them. A Trailer naming a framing field is refused only with chunked coding.
// Host allows only letters, digits and the punctuation listed.
const HeadCase head_cases[] = {
    {"plain GET", "GET / HTTP/1.1\r\n" + host + "\r\n", HeadOutcome::ok},
    {"bare line feeds", "GET / HTTP/1.1\n" + std::string("Host: a\n\n"), HeadOutcome::ok},
    {"nothing at all", "", HeadOutcome::no_reply},
    {"cut in the request line", "GE", HeadOutcome::bad_request},
    {"cut in the fields", "GET / HTTP/1.1\r\nHost: a\r\n", HeadOutcome::bad_request},
    {"empty first line", "\r\n", HeadOutcome::bad_request},
    {"two parts only", "GET /\r\n\r\n", HeadOutcome::bad_request},
    {"method not a token", "G(T / HTTP/1.1\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"empty method", " / HTTP/1.1\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"version 1.10", "GET / HTTP/1.10\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"version lower case", "GET / http/1.1\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"blank after version", "GET / HTTP/1.1 \r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"version minor not a digit", "GET / HTTP/1.x\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"version major not a digit", "GET / HTTP/x.1\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"version with a comma", "GET / HTTP/1,1\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"version 1.2", "GET / HTTP/1.2\r\n" + host + "\r\n", HeadOutcome::ok},
    {"version 2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", HeadOutcome::version_not_supported},
    {"version 0.9", "GET / HTTP/0.9\r\n" + host + "\r\n", HeadOutcome::version_not_supported},
    // The version is checked before the Host and the names, and every flaw of the head before it.
    {"version 2.0 without Host", "GET / HTTP/2.0\r\n\r\n", HeadOutcome::version_not_supported},
    {"version 0.9 and a name with blank", "GET / HTTP/0.9\r\nTwo Words: v\r\n\r\n",
     HeadOutcome::version_not_supported},
    {"version 2.0 and a line without colon", "GET / HTTP/2.0\r\n" + host + "No colon\r\n\r\n",
     HeadOutcome::bad_request},
    {"version 2.0 and TE gzip", "GET / HTTP/2.0\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n",
     HeadOutcome::unsupported_encoding},
    {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", HeadOutcome::ok},
    {"preface with Host", "PRI * HTTP/2.0\r\n" + host + "\r\n", HeadOutcome::ok},
    {"preface with a field, no Host", "PRI * HTTP/2.0\r\nX: 1\r\n\r\n", HeadOutcome::missing_host},
    {"PRI of another target", "PRI / HTTP/2.0\r\n" + host + "\r\n", HeadOutcome::version_not_supported},
    {"PRI of version 2.1", "PRI * HTTP/2.1\r\n\r\n", HeadOutcome::version_not_supported},
    {"PRI of version 3.0", "PRI * HTTP/3.0\r\n\r\n", HeadOutcome::version_not_supported},
    {"relative target", "GET getMac HTTP/1.1\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"broken escape", "GET /%zz HTTP/1.1\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"control byte in target", "GET /\x01 HTTP/1.1\r\n" + host + "\r\n", HeadOutcome::bad_request},
    {"CONNECT authority", "CONNECT a:443 HTTP/1.1\r\n\r\n", HeadOutcome::ok},
    {"line without colon", "GET / HTTP/1.1\r\n" + host + "Nonsense\r\n\r\n", HeadOutcome::bad_request},
    {"empty name", "GET / HTTP/1.1\r\n" + host + ": v\r\n\r\n", HeadOutcome::bad_request},
    {"name with tab", "GET / HTTP/1.1\r\n" + host + "A\tB: v\r\n\r\n", HeadOutcome::bad_request},
    {"name with blank", "GET / HTTP/1.1\r\n" + host + "Two Words: v\r\n\r\n",
     HeadOutcome::invalid_header_name},
    {"name with blank, then a separator", "GET / HTTP/1.1\r\n" + host + "Two W(rds: v\r\n\r\n",
     HeadOutcome::bad_request},
    {"blank before colon of Host", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadOutcome::missing_host},
    {"blank before colon, HTTP/1.0", "GET / HTTP/1.0\r\nHost : a\r\n\r\n", HeadOutcome::invalid_header_name},
    {"first field a continuation", "GET / HTTP/1.1\r\n Host: a\r\n\r\n", HeadOutcome::bad_request},
    {"control byte in value", "GET / HTTP/1.1\r\n" + host + "X: a\x01\r\n\r\n", HeadOutcome::bad_request},
    {"lone carriage return in value", "GET / HTTP/1.1\r\n" + host + "X: a\rb\r\n\r\n",
     HeadOutcome::bad_request},
    {"0x1F in value", "GET / HTTP/1.1\r\n" + host + "X: a\x1f\r\n\r\n", HeadOutcome::bad_request},
    {"DEL in value", "GET / HTTP/1.1\r\n" + host + "X: a\x7f\r\n\r\n", HeadOutcome::bad_request},
    {"value bytes at their edges", "GET / HTTP/1.1\r\n" + host + "X: a\tb c~\x80\xff\r\n\r\n",
     HeadOutcome::ok},
    {"CL 0 and a tab", "POST / HTTP/1.1\r\n" + host + "Content-Length: 0\t\r\n\r\n", HeadOutcome::ok},
    {"CL after a tab", "POST / HTTP/1.1\r\n" + host + "Content-Length:\t5\r\n\r\n", HeadOutcome::ok},
    {"high bytes in value", "GET / HTTP/1.1\r\n" + host + "X: \xE4\xBD\xA0\r\n\r\n", HeadOutcome::ok},
    {"missing Host", "GET / HTTP/1.1\r\n\r\n", HeadOutcome::missing_host},
    {"missing Host, HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", HeadOutcome::ok},
    {"missing Host, version 1.2", "GET / HTTP/1.2\r\n\r\n", HeadOutcome::missing_host},
    // The field is what counts, not the target's authority.
    {"absolute target without Host", "GET http://a/ HTTP/1.1\r\n\r\n", HeadOutcome::missing_host},
    {"absolute target, malformed Host", "GET http://a/ HTTP/1.1\r\nHost: a b\r\n\r\n",
     HeadOutcome::malformed_host},
    {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", HeadOutcome::bad_request},
    {"two Hosts and TE gzip", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nTransfer-Encoding: gzip\r\n\r\n",
     HeadOutcome::bad_request},
    {"Host with blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", HeadOutcome::malformed_host},
    {"Host with slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", HeadOutcome::malformed_host},
    {"Host [::1]:80", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", HeadOutcome::ok},
    {"every Host byte that is not a letter or digit",
     "GET / HTTP/1.1\r\nHost: Az09!$%&'()*+,-.:;=[]_~\r\n\r\n", HeadOutcome::ok},
    {"Host with @", "GET / HTTP/1.1\r\nHost: u@a\r\n\r\n", HeadOutcome::malformed_host},
    {"Host with `", "GET / HTTP/1.1\r\nHost: a`\r\n\r\n", HeadOutcome::malformed_host},
    {"Host with {", "GET / HTTP/1.1\r\nHost: a{\r\n\r\n", HeadOutcome::malformed_host},
    {"Host with <", "GET / HTTP/1.1\r\nHost: a<b\r\n\r\n", HeadOutcome::malformed_host},
    {"Host with a quote", "GET / HTTP/1.1\r\nHost: \"a\"\r\n\r\n", HeadOutcome::malformed_host},
    {"Host with a high byte", "GET / HTTP/1.1\r\nHost: \xC3\xA9\r\n\r\n", HeadOutcome::malformed_host},
    {"malformed Host and a name with blank", "GET / HTTP/1.1\r\nHost: a b\r\nTwo Words: v\r\n\r\n",
     HeadOutcome::malformed_host},
    {"TE gzip", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n",
     HeadOutcome::unsupported_encoding},
    {"TE twice",
     "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
     HeadOutcome::unsupported_encoding},
    {"TE gzip on 1.0", "GET / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", HeadOutcome::ok},
    {"TE Chunked", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: Chunked\r\n\r\n", HeadOutcome::ok},
    {"chunked drops differing CLs",
     "POST / HTTP/1.1\r\n" + host +
         "Transfer-Encoding: chunked\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     HeadOutcome::ok},
    {"TE before the bad CL",
     "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     HeadOutcome::unsupported_encoding},
    {"CL 5 and 5", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length:  5 \r\n\r\n",
     HeadOutcome::ok},
    {"CL 5 and 6", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n",
     HeadOutcome::bad_request},
    {"CL signed", "POST / HTTP/1.1\r\n" + host + "Content-Length: +5\r\n\r\n", HeadOutcome::bad_request},
    {"CL empty", "POST / HTTP/1.1\r\n" + host + "Content-Length:\r\n\r\n", HeadOutcome::bad_request},
    {"CL 2^63-1", "POST / HTTP/1.1\r\n" + host + "Content-Length: 9223372036854775807\r\n\r\n",
     HeadOutcome::ok},
    {"CL 2^63", "POST / HTTP/1.1\r\n" + host + "Content-Length: 9223372036854775808\r\n\r\n",
     HeadOutcome::bad_request},
    {"CL 2^64, which wraps to 0",
     "POST / HTTP/1.1\r\n" + host + "Content-Length: 18446744073709551616\r\n\r\n", HeadOutcome::bad_request},
    {"Trailer naming Content-Length",
     "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTrailer: X, content-length\r\n\r\n",
     HeadOutcome::bad_request},
    {"Trailer naming Transfer-Encoding",
     "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTrailer: transfer-encoding\r\n\r\n",
     HeadOutcome::bad_request},
    {"Trailer naming Trailer",
     "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTrailer: A, Trailer\r\n\r\n",
     HeadOutcome::bad_request},
    {"Trailer without chunking", "POST / HTTP/1.1\r\n" + host + "Trailer: Trailer\r\n\r\n", HeadOutcome::ok},
    {"Trailer of ordinary names",
     "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTrailer: A,B\r\n\r\n", HeadOutcome::ok},
};

TEST(RequestHead, OutcomesWholeByteByByteAndSplit) {
  // Every case must give its outcome whether read whole, byte by byte or split.
  for (const HeadCase& c : head_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_all_ways(c.input), c.outcome);
  }
}

// One head with an absolute target, a Host field, folded lines, tabs and repeated names, read
// whole.
TEST(RequestHead, FillsTheRequest) {
  const Parsed p = read_head(
      "GET http://Example.com:80/get%4Dac?x=1 HTTP/1.1\r\n"
      "host: elsewhere\r\n"
      "sec-websocket-key:   abc  \r\n"
      "X-Tabs:\t a\tb \t\r\n"
      "X-Folded: one\r\n"
      "  two\r\n"
      "\tthree\r\n"
      "X-Multi: 1\r\n"
      "x-multi: 2\r\n"
      "\r\n");
  ASSERT_EQ(p.outcome, HeadOutcome::ok);
  const http::Request& r = p.request;
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "http://Example.com:80/get%4Dac?x=1");
  // The target is kept as sent while the path is unescaped, %4D giving M, and the query is split
  // off without its question mark.
  EXPECT_EQ(r.path, "/getMac");
  EXPECT_EQ(r.raw_query, "x=1");
  EXPECT_TRUE(r.has_query);
  EXPECT_EQ(r.scheme, "http");
  EXPECT_EQ(r.host, "Example.com:80");  // the target's authority wins over Host
  EXPECT_EQ(r.proto, "HTTP/1.1");
  EXPECT_EQ(r.major, 1);
  EXPECT_EQ(r.minor, 1);
  // The Host field is taken out of the headers.
  EXPECT_FALSE(r.headers.has("Host"));
  ASSERT_NE(r.headers.get("Sec-Websocket-Key"), nullptr);
  // Names are canonicalized, and values lose their leading and trailing blanks and tabs while
  // inner tabs stay.
  EXPECT_EQ(*r.headers.get("Sec-Websocket-Key"), "abc");
  EXPECT_EQ(*r.headers.get("X-Tabs"), "a\tb");
  // Continuation lines are joined to the field with one blank each, whatever blanks or tabs
  // started them.
  EXPECT_EQ(*r.headers.get("X-Folded"), "one two three");
  // Repeated fields keep every value in order, whatever the case of the name.
  EXPECT_EQ(r.headers.values("X-Multi"), (std::vector<std::string>{"1", "2"}));
  // No length field means a length of 0.
  EXPECT_EQ(r.content_length, 0);
}

TEST(RequestHead, BodyLengthsAndCodings) {
  Parsed p = read_head("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n");
  ASSERT_EQ(p.outcome, HeadOutcome::ok);
  EXPECT_EQ(p.request.content_length, 5);
  // Equal lengths merge into one stored value.
  EXPECT_EQ(p.request.headers.values("Content-Length").size(), 1u);

  p = read_head("POST / HTTP/1.1\r\nHost: a\r\nContent-Length:\t7\t\r\n\r\n");
  ASSERT_EQ(p.outcome, HeadOutcome::ok);
  EXPECT_EQ(p.request.content_length, 7);
  // The stored value is the trimmed digits.
  EXPECT_EQ(p.request.headers.values("Content-Length"), (std::vector<std::string>{"7"}));

  p = read_head("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n");
  ASSERT_EQ(p.outcome, HeadOutcome::ok);
  // With chunked coding the length is -1 and both framing fields are taken out of the headers.
  EXPECT_EQ(p.request.content_length, -1);
  EXPECT_FALSE(p.request.headers.has("Content-Length"));
  EXPECT_FALSE(p.request.headers.has("Transfer-Encoding"));

  // HTTP/1.0 drops the coding; the length stands.
  p = read_head("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n");
  ASSERT_EQ(p.outcome, HeadOutcome::ok);
  EXPECT_EQ(p.request.content_length, 3);
  EXPECT_TRUE(p.request.transfer_encoding.empty());
}

// The value is refused as soon as a digit would take it to 2^63, however
// many digits there are; in 64 bits the longer ones would wrap around.
TEST(RequestHead, ContentLengthIsADecimalBelow2To63) {
  struct LengthCase {
    const char* value;
    std::int64_t length;  // -2: the head is refused
  };
  // Leading zeros neither count toward the limit nor change the value; signs, hex and inner blanks
  // are refused.
  const LengthCase cases[] = {
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"0009223372036854775807", INT64_MAX},
      {"00000000000000000000000000000005", 5},
      {"9223372036854775808", -2},
      {"9223372036854775810", -2},
      {"18446744073709551615", -2},
      {"18446744073709551616", -2},
      {"18446744073709551620", -2},
      {"92233720368547758070", -2},
      {"99999999999999999999", -2},
      {"1000000000000000000000000000000", -2},
      {"-1", -2},
      {"0x10", -2},
      {"1 2", -2},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.value);
    // Each value is the only Content-Length of an otherwise valid POST head.
    const Parsed p =
        read_head(std::string("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: ") + c.value + "\r\n\r\n");
    if (c.length == -2) {
      EXPECT_EQ(p.outcome, HeadOutcome::bad_request);
    } else {
      // ASSERT ends the whole test, not just this case, when the outcome is wrong.
      ASSERT_EQ(p.outcome, HeadOutcome::ok);
      EXPECT_EQ(p.request.content_length, c.length);
    }
  }
}

TEST(RequestHead, ReadBudget) {
  const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
  // A head of exactly 1 MiB is read.
  std::string exact = start + std::string(http::max_header_bytes - start.size() - 4, 'v') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), static_cast<std::size_t>(http::max_header_bytes));
  // Bytes after the blank line are not part of the head and do not make it too large.
  EXPECT_EQ(read_head(exact + std::string(8192, 'x')).outcome, HeadOutcome::ok);
  // A head longer than the budget never is, whatever the flaw that follows.
  std::string over = start + std::string(http::head_read_budget, 'v') + "\r\n\r\n";
  EXPECT_EQ(outcome_all_ways(over), HeadOutcome::too_large);
  // A run with no line end that passes the budget is also too large, not a bad request.
  EXPECT_EQ(read_head(std::string(http::head_read_budget + 10, 'G')).outcome, HeadOutcome::too_large);
}

// A failed read is no request to answer; the end of the stream inside a head is.
TEST(RequestHead, ReadFailureGetsNoReply) {
  // Both inputs end inside a head, one in the request line and one in the fields.
  for (const char* input : {"GE", "GET / HTTP/1.1\r\nHost: a\r\n"}) {
    SCOPED_TRACE(input);
    test::MemoryStream stream(input);
    // Once the input is used up, the reads fail with a connection reset instead of reporting the
    // end of the stream.
    stream.fail_reads_after_input(std::make_error_code(std::errc::connection_reset));
    http::Reader reader(stream);
    reader.set_budget(http::head_read_budget);
    http::Request r;
    // A read error means no reply, where the same bytes followed by a clean end give bad_request.
    EXPECT_EQ(http::read_request_head(reader, r), HeadOutcome::no_reply);
  }
}

TEST(RequestHead, BlankLinesAfterPost) {
  test::MemoryStream stream("\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 1);
  http::Reader reader(stream);
  // The blank lines before the request are passed over even when read one byte at a time.
  http::skip_blank_lines_after_post(reader);
  http::Request r;
  EXPECT_EQ(http::read_request_head(reader, r), HeadOutcome::ok);
}

struct ReplyCase {
  HeadOutcome outcome;
  std::size_t size;
  const char* status_line;
};

TEST(OwnReplies, ExactBytesAndTotals) {
  // The sizes are whole replies, from status line to body, so a change to any of the text changes
  // them.
  const ReplyCase cases[] = {
      {HeadOutcome::too_large, 143, "HTTP/1.1 431 Request Header Fields Too Large"},
      {HeadOutcome::unsupported_encoding, 121, "HTTP/1.1 501 Not Implemented"},
      {HeadOutcome::bad_request, 103, "HTTP/1.1 400 Bad Request"},
      {HeadOutcome::version_not_supported, 193,
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version"},
      {HeadOutcome::missing_host, 163, "HTTP/1.1 400 Bad Request: missing required Host header"},
      {HeadOutcome::malformed_host, 149, "HTTP/1.1 400 Bad Request: malformed Host header"},
      {HeadOutcome::invalid_header_name, 145, "HTTP/1.1 400 Bad Request: invalid header name"},
  };
  for (const ReplyCase& c : cases) {
    const std::string reply(http::own_reply(c.outcome));
    SCOPED_TRACE(c.status_line);
    EXPECT_EQ(reply.size(), c.size);
    EXPECT_EQ(reply.rfind(std::string(c.status_line) +
                              "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n",
                          0),
              0u);
  }
  const std::string missing(http::own_reply(HeadOutcome::missing_host));
  // The last 45 bytes of the missing-Host reply are its status code and phrase, so the body
  // repeats them.
  EXPECT_EQ(missing.substr(missing.size() - 45), "400 Bad Request: missing required Host header");
  // no_reply has no bytes to send.
  EXPECT_TRUE(http::own_reply(HeadOutcome::no_reply).empty());
}

}  // namespace
