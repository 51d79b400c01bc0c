/*
 * Drives serve_connection over an in-memory stream with a scripted handler and checks the exact
 * bytes of every reply, how the connection ends and what is logged. converse runs one connection
 * to its end and copies the stream's record into a Conversation: the output with Date values
 * masked, each write, whether the stream was closed or its sending side shut, the time from that
 * shut to the close, the handler's calls and the log lines. The tests cover keep-alive and
 * framing, the server's own error replies, the head size limit, expectations, bodies the handler
 * leaves unread, failed writes, taking over the connection and exceptions thrown by the handler.
 */
#include "http/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "http/error_log.h"
#include "http/errors.h"
#include "http/head.h"
#include "support/lent_stream.h"
#include "support/memory_stream.h"

namespace {

using Serve = std::function<void(http::ResponseWriter&, const http::Request&)>;

class FnHandler final : public http::Handler {
 public:
  explicit FnHandler(Serve fn) : fn_(std::move(fn)) {}
  // Counts the call before forwarding, so a handler that throws is still counted.
  void serve(http::ResponseWriter& w, const http::Request& r) override {
    ++calls;
    fn_(w, r);
  }
  int calls = 0;

 private:
  Serve fn_;
};

class CollectingLog final : public http::ErrorLog {
 public:
  std::vector<std::string> lines;
  void print(std::string_view message) noexcept override { lines.emplace_back(message); }
};

// Masks each Date field in the IMF-fixdate shape so replies can be compared byte for byte; a Date
// in any other shape stays in the text and makes the comparison fail.
std::string without_dates(const std::string& s) {
  static const std::regex date(
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
  return std::regex_replace(s, date, "Date: D\r\n");
}

// Short, so that the closes after oversized requests do not slow the tests.
constexpr unsigned test_linger_ms = 100;

struct Conversation {
  std::string output;  // Date values replaced by "D"
  // Each write call's bytes in order; a reply that is one entry here went out in a single write.
  std::vector<std::string> writes;
  bool closed = false;
  bool write_shut = false;
  std::chrono::steady_clock::duration lingered{};  // from shutting the sending side to the close
  int calls = 0;
  std::vector<std::string> log;
};

// The stream stays owned by the caller and is only lent to the connection, so its record can still
// be read after serve_connection returns; the linger is the short test value.
Conversation converse(test::MemoryStream& stream, const Serve& serve) {
  FnHandler handler(serve);
  CollectingLog log;
  http::serve_connection(std::make_unique<test::LentStream>(stream), handler, log, test_linger_ms);
  Conversation c;
  c.output = without_dates(stream.output());
  c.writes = stream.writes();
  c.closed = stream.closed();
  c.write_shut = stream.write_shut();
  c.lingered = stream.shut_to_close();
  c.calls = handler.calls;
  c.log = log.lines;
  return c;
}

// piece sets the size of the pieces the input is read in, as the stream takes it. A non-zero
// fail_write_at makes that write, counted from 1, fail with a broken pipe.
Conversation converse(const std::string& input, const Serve& serve, std::size_t piece = 0,
                      int fail_write_at = 0) {
  test::MemoryStream stream(input, piece);
  if (fail_write_at) stream.fail_write(fail_write_at, std::make_error_code(std::errc::broken_pipe));
  return converse(stream, serve);
}

// The engine's not-found answer.
void not_found(http::ResponseWriter& w, const http::Request&) {
  // The 18-byte body gives the Content-Length: 18 in the expected replies.
  w.header().set("Content-Type", "text/plain");
  w.write_header(404);
  w.write("404 page not found");
}

// Writes n bytes in one call with no status set, so the reply is a 200; the body size alone picks
// the framing the tests check.
Serve body_of(std::size_t n) {
  return [n](http::ResponseWriter& w, const http::Request&) {
    w.header().set("Content-Type", "text/plain");
    w.write(std::string(n, 'b'));
  };
}

const std::string get = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
// Fields come out sorted by name, then Date, then Content-Length, with no Connection field on a
// kept HTTP/1.1 connection.
const std::string not_found_reply =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n\r\n404 page not "
    "found";

TEST(Connection, ReplyInOneWriteAndRequestsInOrder) {
  // Whether read whole, a byte at a time or in 30-byte pieces, the two pipelined requests each get
  // their reply in one write and in order. The end of the input closes the connection without
  // shutting its sending side.
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{30}}) {
    SCOPED_TRACE(piece);
    const Conversation c = converse(get + get, not_found, piece);
    EXPECT_EQ(c.output, not_found_reply + not_found_reply);
    EXPECT_EQ(c.writes.size(), 2u);
    EXPECT_EQ(c.calls, 2);
    EXPECT_TRUE(c.closed);
    EXPECT_FALSE(c.write_shut);
  }
}

// One exchange: the request bytes, often with a second request behind them, the handler, the full
// expected output and the expected number of handler calls.
struct FramingCase {
  const char* name;
  std::string request;
  Serve serve;
  std::string reply;  // everything the server writes
  int calls;          // handler calls: a second request shows a kept connection
};

// Frames n bytes as one chunk with its size in lower-case hexadecimal; 2049 gives 801 and 452
// gives 1c4.
std::string chunked(std::size_t n) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", n);
  return std::string(size) + "\r\n" + std::string(n, 'b') + "\r\n";
}

// The start of a 200 reply from a handler that sets only Content-Type; the framing field follows
// it.
const std::string head_200 = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\n";

TEST(Connection, FramingDecisions) {
  const std::string keep10 = "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  // HEAD gets the length its body would have, but no body. HTTP/1.0 without keep-alive closes
  // after one reply, and with keep-alive the reply echoes it. A close token, in any case or after
  // a comma, adds Connection: close and ends the connection. Up to 2048 bytes keep a
  // Content-Length; one byte more goes chunked on 1.1, and on 1.0 the body ends with the close.
  const FramingCase cases[] = {
      {"HEAD gets the length and no body", "HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n" + get, not_found,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n\r\n" +
           not_found_reply,
       2},
      {"HTTP/1.0 closes after the reply", "GET /x HTTP/1.0\r\n\r\n" + get, not_found,
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n\r\n404 page "
       "not found",
       1},
      {"HTTP/1.0 keep-alive", keep10 + keep10, not_found,
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n"
       "Connection: keep-alive\r\n\r\n404 page not found"
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n"
       "Connection: keep-alive\r\n\r\n404 page not found",
       2},
      {"Connection close asked", "GET /x HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n" + get, not_found,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\nConnection: "
       "close\r\n"
       "\r\n404 page not found",
       1},
      {"close after a comma, no blank",
       "GET /x HTTP/1.1\r\nHost: a\r\nConnection: keep-alive,close\r\n\r\n" + get, not_found,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\nConnection: "
       "close\r\n\r\n404 page not found",
       1},
      {"HTTP/1.0 keep-alive among other tokens",
       "GET /x HTTP/1.0\r\nConnection: x,Keep-Alive\r\n\r\n" + keep10, not_found,
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n"
       "Connection: keep-alive\r\n\r\n404 page not found"
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n"
       "Connection: keep-alive\r\n\r\n404 page not found",
       2},
      {"2048 bytes keep a length", get, body_of(2048),
       head_200 + "Content-Length: 2048\r\n\r\n" + std::string(2048, 'b'), 1},
      {"2049 bytes go chunked", get + get, body_of(2049),
       head_200 + "Transfer-Encoding: chunked\r\n\r\n" + chunked(2049) + "0\r\n\r\n" + head_200 +
           "Transfer-Encoding: chunked\r\n\r\n" + chunked(2049) + "0\r\n\r\n",
       2},
      {"2049 bytes on 1.0 end with the close", "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + get,
       body_of(2049),
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\n\r\n" + std::string(2049, 'b'), 1},
      {"each emptying is one chunk", get,
       [](http::ResponseWriter& w, const http::Request&) {
         // 2500 bytes in all: a 2048-byte chunk goes out once the buffer is full, and the
         // remaining 452 go out at the end.
         w.header().set("Content-Type", "text/plain");
         w.write(std::string(1000, 'b'));
         w.write(std::string(1500, 'b'));
       },
       head_200 + "Transfer-Encoding: chunked\r\n\r\n" + chunked(2048) + chunked(452) + "0\r\n\r\n", 1},
      {"sorted fields, no Content-Length for 204", get,
       [](http::ResponseWriter& w, const http::Request&) {
         // The value's carriage return and line feed each become a blank and the ends are trimmed,
         // which leaves two blanks between the words; the lower-case name is canonicalized.
         w.header().set("x-b", " two\r\nlines ");
         w.header().add("X-A", "1");
         w.header().add("X-A", "2");
         // A name with a blank never reaches the reply.
         w.header().add_raw("Bad Name", "v");
         // A 204 carries no Content-Length, even one the handler set.
         w.header().set("Content-Length", "0");
         w.write_header(204);
       },
       "HTTP/1.1 204 No Content\r\nX-A: 1\r\nX-A: 2\r\nX-B: two  lines\r\nDate: D\r\n\r\n", 1},
      {"fields changed after the status reach nobody", get,
       [](http::ResponseWriter& w, const http::Request&) {
         w.header().set("X-A", "1");
         w.write_header(200);
         // Set after write_header, so the reply does not carry it; the empty body still gets
         // Content-Length: 0.
         w.header().set("X-B", "2");
       },
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 1},
      {"handler's Connection close stands alone", get + get,
       [](http::ResponseWriter& w, const http::Request&) { w.header().set("Connection", "close"); },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 1},
      {"declared length not met closes", get + get,
       [](http::ResponseWriter& w, const http::Request&) {
         // Only half of the declared length is written, so the connection cannot be kept and the
         // second request is never read.
         w.header().set("Content-Length", "10");
         w.write("12345");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: D\r\n\r\n12345", 1},
      {"HTTP/2 preface answered then closed", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", not_found,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\nConnection: "
       "close\r\n"
       "\r\n404 page not found",
       1},
      {"empty line after POST is skipped", "POST /x HTTP/1.1\r\nHost: a\r\n\r\n\r\n" + get, not_found,
       not_found_reply + not_found_reply, 2},
      {"empty line after GET is a bad request", get + "\r\n" + get, not_found,
       not_found_reply + std::string(http::own_reply(http::HeadOutcome::bad_request)), 1},
      {"one to three bytes, then the end", get + "GE", not_found, not_found_reply, 1},
      {"version 1.2 served as 1.x", "GET /x HTTP/1.2\r\nHost: a\r\n\r\n", not_found, not_found_reply, 1},
  };
  // A handler's own Connection: close appears once among the sorted fields. The HTTP/2 preface
  // reaches the handler, and its reply closes. A blank line after a POST is skipped, but after a
  // GET it is a bad request. A few trailing bytes get no reply of their own, though the head
  // reader calls such a cut head a bad request. Version 1.2 is answered as HTTP/1.1. Every case
  // ends with the stream closed.
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Conversation conv = converse(c.request, c.serve);
    EXPECT_EQ(conv.output, c.reply);
    EXPECT_EQ(conv.calls, c.calls);
    EXPECT_TRUE(conv.closed);
  }
}

// A 304 takes no body, and a write past the declared Content-Length gets its own error.
TEST(Connection, BodyWritesFailWhereTheyMust) {
  std::error_code no_body, too_long;
  converse(get, [&](http::ResponseWriter& w, const http::Request&) {
    w.write_header(304);
    no_body = w.write("x").error;
  });
  converse(get, [&](http::ResponseWriter& w, const http::Request&) {
    w.header().set("Content-Length", "2");
    too_long = w.write("abc").error;
  });
  EXPECT_EQ(no_body, http::errc::body_not_allowed);
  EXPECT_EQ(too_long, http::errc::content_length);
}

TEST(Connection, ServerOwnRepliesCloseAndSkipTheHandler) {
  // A line without a colon gets the canned 400 in one write and the handler never runs. The
  // pipelined GET is left unread, and the close does not shut the sending side first.
  const Conversation bad = converse("GET / HTTP/1.1\r\nHost: a\r\nNo colon\r\n\r\n" + get, not_found);
  EXPECT_EQ(bad.output, http::own_reply(http::HeadOutcome::bad_request));
  EXPECT_EQ(bad.writes.size(), 1u);
  EXPECT_EQ(bad.calls, 0);
  EXPECT_TRUE(bad.closed);
  EXPECT_FALSE(bad.write_shut);

  // A target the size of the whole read budget makes the head too large; the 431 is followed by
  // shutting the sending side before the close.
  const Conversation big =
      converse("GET /" + std::string(http::head_read_budget, 'a') + " HTTP/1.1\r\n\r\n", not_found);
  EXPECT_EQ(big.output, http::own_reply(http::HeadOutcome::too_large));
  EXPECT_TRUE(big.write_shut);
  EXPECT_TRUE(big.closed);

  // No bytes at all get no reply, only the close.
  const Conversation nothing = converse("", not_found);
  EXPECT_EQ(nothing.output, "");
  EXPECT_TRUE(nothing.closed);

  // A length that would wrap past 2^64 must not let the bytes behind the
  // head through as a request of their own.
  for (const char* length : {"18446744073709551616", "18446744073709551620", "99999999999999999999"}) {
    SCOPED_TRACE(length);
    const Conversation wrap = converse(std::string("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: ") +
                                           length + "\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n",
                                       not_found);
    // The first two values are 2^64 and 2^64 + 4, and the third has twenty digits; all three get
    // the 400 before any handler call.
    EXPECT_EQ(wrap.output, http::own_reply(http::HeadOutcome::bad_request));
    EXPECT_EQ(wrap.calls, 0);
    EXPECT_TRUE(wrap.closed);
  }
}

// A request head of exactly n bytes, its last field padded to fit.
std::string head_of(std::size_t n) {
  // 29 bytes come before the padding and 4 go to the two line ends, so n must be at least 33;
  // head_of(40) pads with 7 bytes.
  const std::string start = "GET /x HTTP/1.1\r\nHost: a\r\nX: ";
  return start + std::string(n - start.size() - 4, 'v') + "\r\n\r\n";
}

TEST(Connection, HeadBudgetCountsEveryByteOfTheHead) {
  // Written out rather than taken from the server, so that a wrong limit shows.
  const std::size_t limit = 1052672;  // 1 MiB and a read buffer
  const std::string too_large(http::own_reply(http::HeadOutcome::too_large));
  enum Shape {
    alone,       // the connection's first request, nothing sent after it
    after_wait,  // after a kept-open request: 4096 bytes, a pause, the rest, so
                 // the wait for the next request's first bytes takes in 4096
    behind,      // part of it arrives with the first request, whose bytes are
                 // not part of the head
  };
  // Each shape is tried at the limit, which is served, and one byte over it, which gets the 431.
  const struct {
    Shape shape;
    std::size_t size;
    bool served;
  } cases[] = {
      {alone, limit, true},           {alone, limit + 1, false}, {after_wait, limit, true},
      {after_wait, limit + 1, false}, {behind, limit, true},     {behind, limit + 1, false},
  };
  for (const auto& c : cases) {
    // Indexed by the Shape value, so the names follow the enum's order.
    const char* const shape_names[] = {"alone", "after the wait", "behind the first"};
    SCOPED_TRACE(std::string(shape_names[c.shape]) + ", " + std::to_string(c.size) + " bytes");
    const std::string head = head_of(c.size);
    test::MemoryStream stream;
    std::size_t at = 0;
    // after_wait sends the first GET in a read of its own, then the head's first 4096 bytes in the
    // next. behind sends the GET and the head's first 100 bytes in one read.
    if (c.shape == after_wait) {
      stream.push_read(get);
      at = 4096;
      stream.push_read(head.substr(0, at));
    } else if (c.shape == behind) {
      at = 100;
      stream.push_read(get + head.substr(0, at));
    }
    // The rest of the head follows in 4096-byte reads from wherever the shape left off.
    for (; at < head.size(); at += 4096) stream.push_read(head.substr(at, 4096));
    const Conversation conv = converse(stream, not_found);
    // alone has no first request, so neither its reply nor its handler call is expected.
    const std::string first = c.shape == alone ? "" : not_found_reply;
    EXPECT_EQ(conv.output, first + (c.served ? not_found_reply : too_large));
    EXPECT_EQ(conv.calls, (c.shape == alone ? 0 : 1) + (c.served ? 1 : 0));
    EXPECT_TRUE(conv.closed);
    // Only a refused head shuts the sending side before the close.
    EXPECT_EQ(conv.write_shut, !c.served);
  }
}

TEST(Connection, Expectations) {
  // The handler never reads the announced body, so no 100 Continue goes out. The reply closes the
  // connection instead of reading on, and the GET behind it is never served.
  const Conversation cont =
      converse("POST /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello" + get,
               not_found);
  EXPECT_EQ(cont.output,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n"
            "Connection: close\r\n\r\n404 page not found");
  EXPECT_EQ(cont.calls, 1);

  // 100-continue without a body, or on 1.0, changes nothing, and an empty
  // Expect (blanks and tabs are no value) is no expectation.
  for (const char* expect : {"100-continue", "", " \t"}) {
    SCOPED_TRACE(std::string("Expect: ") + expect);
    const Conversation c =
        converse("GET /x HTTP/1.1\r\nHost: a\r\nExpect:" + std::string(expect) + "\r\n\r\n" + get, not_found);
    EXPECT_EQ(c.output, not_found_reply + not_found_reply);
    EXPECT_EQ(c.calls, 2);
  }

  // The 417 is closed as any reply is: with 256 KiB or more of the body left,
  // the sending side first and the close after the linger.
  const struct {
    std::string version;
    std::size_t body;
    bool lingers;
  } refused[] = {{"HTTP/1.1", 0, false},
                 {"HTTP/1.0", 0, false},
                 {"HTTP/1.1", 102400, false},
                 {"HTTP/1.1", 307200, true},
                 {"HTTP/1.0", 307200, true}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.version + " body " + std::to_string(r.body));
    const std::string head = "POST /x " + r.version + "\r\nHost: a\r\nExpect: something\r\n";
    // With no body the head ends at once; otherwise the declared body and a GET follow it.
    const Conversation failed = converse(r.body == 0 ? head + "\r\n" + get
                                                     : head + "Content-Length: " + std::to_string(r.body) +
                                                           "\r\n\r\n" + std::string(r.body, 'x') + get,
                                         not_found);
    EXPECT_EQ(
        failed.output,
        r.version + " 417 Expectation Failed\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(failed.calls, 0);
    EXPECT_TRUE(failed.closed);
    EXPECT_EQ(failed.write_shut, r.lingers);
    if (r.lingers) {
      // The measured time from the shut to the close covers at least the 100 ms test linger.
      EXPECT_GE(failed.lingered, std::chrono::milliseconds(test_linger_ms));
    }
  }
}

TEST(Connection, OptionsAsterisk) {
  const std::string options = "OPTIONS * HTTP/1.1\r\nHost: a\r\n";
  // The server answers OPTIONS * itself with an empty 200, so only the GET reaches the handler.
  const Conversation plain = converse(options + "\r\n" + get, not_found);
  EXPECT_EQ(plain.output, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\n\r\n" + not_found_reply);
  EXPECT_EQ(plain.calls, 1);

  // A 4096-byte body is read past and the GET is served, without shutting the sending side.
  const Conversation small =
      converse(options + "Content-Length: 4096\r\n\r\n" + std::string(4096, 'x') + get, not_found);
  EXPECT_EQ(small.calls, 1);
  EXPECT_FALSE(small.write_shut);

  // With 5000 bytes the connection closes instead: the reply gains Connection: close, the GET is
  // never served and the sending side is shut.
  const Conversation large =
      converse(options + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'x') + get, not_found);
  EXPECT_EQ(large.output, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: D\r\n\r\n");
  EXPECT_EQ(large.calls, 0);
  EXPECT_TRUE(large.write_shut);
}

TEST(Connection, UnreadBodies) {
  const std::string post = "POST /x HTTP/1.1\r\nHost: a\r\n";
  // 100 KiB that the handler leaves unread, arriving in 1000-byte pieces, is discarded and the
  // connection is kept.
  const Conversation small =
      converse(post + "Content-Length: 102400\r\n\r\n" + std::string(102400, 'x') + get, not_found, 1000);
  EXPECT_EQ(small.output, not_found_reply + not_found_reply);
  EXPECT_FALSE(small.write_shut);

  // A chunk extension and a trailer field are read past in 7-byte pieces.
  const Conversation chunked_small = converse(
      post + "Transfer-Encoding: chunked\r\n\r\n5;ext\r\nhello\r\n0\r\nX-T: 1\r\n\r\n" + get, not_found, 7);
  EXPECT_EQ(chunked_small.output, not_found_reply + not_found_reply);

  // Chunk sizes are hexadecimal in either case.
  const Conversation upper_hex =
      converse(post + "Transfer-Encoding: chunked\r\n\r\nA\r\n" + std::string(10, 'x') + "\r\n1F\r\n" +
                   std::string(31, 'x') + "\r\nb\r\n" + std::string(11, 'x') + "\r\n0\r\n\r\n" + get,
               not_found);
  EXPECT_EQ(upper_hex.output, not_found_reply + not_found_reply);

  // 300 KiB is declared and left unread, so the reply closes and the sending side is shut first.
  const Conversation large =
      converse(post + "Content-Length: 307200\r\n\r\n" + std::string(307200, 'x'), not_found);
  EXPECT_EQ(large.output,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n"
            "Connection: close\r\n\r\n404 page not found");
  EXPECT_TRUE(large.write_shut);

  // Chunked with no known size: read up to the limit, then given up.
  std::string chunks;
  // 70 chunks of 4096 bytes make 286720 in all, which is past 256 KiB, and there is no last chunk.
  for (int i = 0; i < 70; ++i) chunks += "1000\r\n" + std::string(4096, 'x') + "\r\n";
  const Conversation large_chunked =
      converse(post + "Transfer-Encoding: chunked\r\n\r\n" + chunks, not_found);
  EXPECT_NE(large_chunked.output.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(large_chunked.write_shut);

  // The limit from both sides. A declared rest is known before it is read;
  // a chunked one is read, and too large when 256 KiB and one byte of it do
  // not reach its end. A request that asks to close leaves its rest to the
  // closing of the body, which lingers when 256 KiB or more of it are left.
  const auto chunked_body = [](std::size_t n) {
    std::string out;
    for (; n >= 4096; n -= 4096) out += "1000\r\n" + std::string(4096, 'x') + "\r\n";
    if (n) out += chunked(n);
    return out + "0\r\n\r\n";
  };
  const auto declared_body = [](std::size_t n) {
    return "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'x');
  };
  const std::string chunked_head = "Transfer-Encoding: chunked\r\n\r\n";
  const std::string closing = "Connection: close\r\n";
  const std::string not_found_closing =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n"
      "Connection: close\r\n\r\n404 page not found";
  // kept means the GET behind is served too; lingers means the sending side is shut before the
  // close.
  const struct {
    const char* name;
    std::string rest_of_request;
    bool kept;
    bool lingers;
  } limits[] = {
      {"declared 256 KiB - 1", declared_body(262143), true, false},
      {"declared 256 KiB", declared_body(262144), false, true},
      {"chunked 256 KiB", chunked_head + chunked_body(262144), true, false},
      {"chunked 256 KiB + 1", chunked_head + chunked_body(262145), false, true},
      {"declared 256 KiB - 1, close asked", closing + declared_body(262143), false, false},
      {"declared 256 KiB, close asked", closing + declared_body(262144), false, true},
      {"chunked 256 KiB - 1, close asked", closing + chunked_head + chunked_body(262143), false, false},
      {"chunked 256 KiB, close asked", closing + chunked_head + chunked_body(262144), false, true},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.name);
    const Conversation c = converse(post + l.rest_of_request + get, not_found);
    EXPECT_EQ(c.output, l.kept ? not_found_reply + not_found_reply : not_found_closing);
    EXPECT_EQ(c.calls, l.kept ? 2 : 1);
    EXPECT_EQ(c.write_shut, l.lingers);
  }

  // Broken chunked coding: closed without lingering.
  const Conversation broken = converse(post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + get, not_found);
  EXPECT_EQ(broken.calls, 1);
  EXPECT_NE(broken.output.find("Connection: close\r\n"), std::string::npos);
}

TEST(Connection, FailedWriteClosesAfterTheRequest) {
  // The first write fails, so nothing reaches the output and the second GET is never read.
  const Conversation c = converse(get + get, not_found, 0, 1);
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.closed);
  EXPECT_EQ(c.output, "");
}

TEST(Connection, TakeOverHandsTheConnectionWithItsBytes) {
  // Two bytes follow the request in the input and are read along with it.
  test::MemoryStream stream(get + "\x81\x05", 0);
  std::string arrived = "hello";
  CollectingLog log;
  http::TakeOver taken;
  std::error_code second, late_write, empty_write;
  FnHandler handler([&](http::ResponseWriter& w, const http::Request&) {
    taken = w.take_over();
    second = w.take_over().error;
    late_write = w.write("{\"msg\":1}").error;
    empty_write = w.write("").error;
  });
  http::serve_connection(std::make_unique<test::LentStream>(stream, &arrived), handler, log);

  ASSERT_TRUE(taken.stream);
  EXPECT_FALSE(taken.error);
  // buffered holds the bytes read past the request, followed by the text given to the LentStream.
  EXPECT_EQ(taken.buffered, "\x81\x05hello");
  // Once the connection is taken over, a second take_over and any write, even an empty one, fail
  // with hijacked.
  EXPECT_EQ(second, http::errc::hijacked);
  EXPECT_EQ(late_write, http::errc::hijacked);
  EXPECT_EQ(empty_write, http::errc::hijacked);
  // The connection writes nothing and leaves the stream open for whoever took it.
  EXPECT_EQ(stream.output(), "");
  EXPECT_FALSE(stream.closed());
  // The late writes give one log line, which names the writing routine and this test file as its
  // place.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("http: http::Response::write on hijacked connection from ", 0), 0u);
  EXPECT_NE(log.lines[0].find("(connection_test.cpp:"), std::string::npos);
  EXPECT_EQ(http::make_error_code(http::errc::hijacked).message(), "http: connection has been hijacked");
}

TEST(ErrorLog, TakenOverWriteLineNamesTheRoutineWithoutItsSignature) {
  const std::pair<const char*, const char*> cases[] = {
      {"void engine::Context::json(int, std::initializer_list<std::pair<std::basic_string_view<char>, "
       "std::basic_string_view<char> > >)",
       "engine::Context::json"},
      {"std::vector<std::pair<int, int> > ns::f<std::pair<int, int> >(int)", "ns::f<std::pair<int, int> >"},
      {"main", "main"},
      {"int main()", "main"},
  };
  // The return type and the parameter list are cut, the template arguments stay with the name, and
  // a bare name comes back unchanged.
  for (const auto& [signature, name] : cases) EXPECT_EQ(http::routine_name(signature), name) << signature;
}

TEST(Connection, TakeOverFailsWhenTheReadBufferIsFull) {
  test::MemoryStream stream(get, 0);
  // 4097 bytes handed over as already arrived leave the read buffer no room, so take_over fails;
  // the connection then closes without writing any reply.
  std::string arrived(4097, 'y');
  CollectingLog log;
  http::TakeOver taken;
  FnHandler handler([&](http::ResponseWriter& w, const http::Request&) { taken = w.take_over(); });
  http::serve_connection(std::make_unique<test::LentStream>(stream, &arrived), handler, log);
  EXPECT_FALSE(taken.stream);
  EXPECT_EQ(taken.error, http::errc::takeover_buffer_full);
  EXPECT_TRUE(stream.closed());
  EXPECT_EQ(stream.output(), "");
}

TEST(Connection, RecoveryLogsAndCloses) {
  // The handler throws after writing, so its 7 buffered bytes are dropped, one panic line is
  // logged and the second GET is never served.
  const Conversation c = converse(get + get, [](http::ResponseWriter& w, const http::Request&) {
    w.write("partial");
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.closed);
  EXPECT_EQ(c.output, "");  // the reply buffer is dropped, nothing is added
  ASSERT_EQ(c.log.size(), 1u);
  EXPECT_EQ(c.log[0].rfind("http: panic serving 127.0.0.1:40000: boom\n", 0), 0u);

  // After the take-over the connection is left alone.
  test::MemoryStream stream(get, 0);
  http::TakeOver taken;
  CollectingLog log;
  // A throw that is not a std::exception is logged as an unknown exception, and the taken-over
  // stream is not closed.
  FnHandler handler([&](http::ResponseWriter& w, const http::Request&) {
    taken = w.take_over();
    throw 42;
  });
  http::serve_connection(std::make_unique<test::LentStream>(stream), handler, log);
  EXPECT_FALSE(stream.closed());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("http: panic serving 127.0.0.1:40000: unknown exception\n", 0), 0u);
}

}  // namespace
