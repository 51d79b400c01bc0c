/*
 * Tests the websocket handshake from the bottom up: SHA-1 digests and Base64 encoding, the accept
 * value built from a key, the comma-separated token rule for header values, the ordered request
 * checks, and finally upgrade() driving a fake response writer. The fake writer hands out a memory
 * stream at take-over, so a test can inspect exactly what upgrade wrote, whether it closed the
 * stream and what write timeout it left. Each table case starts from good_request() and applies
 * one edit, so it differs from a passing request only by the listed change.
 */
#include "websocket/detail/handshake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/errors.h"
#include "http/response_writer.h"
#include "streams.h"
#include "support/memory_stream.h"
#include "websocket/websocket.h"

namespace {

using websocket::errc;
using websocket::detail::header_has_token;

// Renders the 20-byte digest as 40 lowercase hex characters, high nibble first; for example byte
// 0xa9 gives digits[10] = 'a' from 0xa9 >> 4, then digits[9] = '9' from 0xa9 & 15.
std::string hex(const std::array<std::uint8_t, 20>& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Known-answer digests for an empty message, a short one, one whose padding spills into a second
// block, and a long one.
TEST(Sha1, FipsVectors) {
  EXPECT_EQ(hex(websocket::detail::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex(websocket::detail::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 bytes: the padding needs a second block.
  EXPECT_EQ(hex(websocket::detail::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // One million bytes fill exactly 15,625 blocks of 64 bytes, so padding needs a further block and
  // the running length must be carried across every block.
  EXPECT_EQ(hex(websocket::detail::sha1(std::string(1000000, 'a'))),
            "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Base64, PaddingForms) {
  const auto enc = [](std::string_view s) {
    // The buffer is pre-filled with '?' so any position base64_encode leaves unwritten shows up in
    // the comparison; base64_size must return the full padded length, e.g. 4 for one input byte.
    std::string out(websocket::detail::base64_size(s.size()), '?');
    websocket::detail::base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), out.data());
    return out;
  };
  EXPECT_EQ(enc(""), "");
  // Inputs of 1, 2 and 3 bytes give two, one and no '=' characters; each 3-byte group becomes 4
  // characters.
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
  // Bytes above 0x7f check that input is read as unsigned and that the last alphabet character,
  // '/', is reached.
  EXPECT_EQ(enc("\xff\xfe\xfd"), "//79");
}

TEST(AcceptValue, RfcSampleAndAnyKey) {
  const auto a = websocket::detail::accept_value("dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(std::string(a.data(), a.size()), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Any non-empty text is a key; the answer is always 129 bytes.
  for (std::string_view key : {"x", "not base64 at all!", "dGhlIHNhbXBsZSBub25jZQ=="}) {
    // Only the accept value varies between answers, and it is always a 20-byte digest encoded to
    // 28 characters, so the length does not depend on the key.
    const std::string answer = websocket::detail::switching_protocols_answer(key);
    EXPECT_EQ(answer.size(), 129u) << key;
    EXPECT_EQ(answer.back(), '\n');
    // 20 bytes encode to 28 characters with one '=' of padding, and the answer ends with
    // "=\r\n\r\n", which puts '=' fifth from the end.
    EXPECT_EQ(answer[answer.size() - 5], '=');
  }
}

// The cases define the rule: names match without regard to case, blanks and tabs around an element
// are dropped, an element counts only when followed by a comma or the end, an empty element stops
// reading that value, and the next value is read anew.
TEST(TokenRule, Table) {
  struct Case {
    std::vector<std::string> values;
    std::string_view token;
    bool want;
  };
  const Case cases[] = {
      {{"Upgrade"}, "upgrade", true},
      {{"keep-alive, Upgrade"}, "upgrade", true},
      {{"keep-alive", "upgrade"}, "upgrade", true},
      {{" \tupgrade \t"}, "upgrade", true},
      {{"upgrade,"}, "upgrade", true},
      {{"Upgrade;q=1"}, "upgrade", false},            // followed by neither comma nor end
      {{"keep-alive, , Upgrade"}, "upgrade", false},  // empty element drops the rest
      {{", Upgrade"}, "upgrade", false},
      {{"keep-alive, , Upgrade", "Upgrade"}, "upgrade", true},  // the next value is read anew
      {{"foo bar, upgrade"}, "upgrade", false},                 // "foo" followed by a blank and text
      {{"upgrades"}, "upgrade", false},
      {{}, "upgrade", false},
      {{""}, "upgrade", false},
      {{"WebSocket"}, "websocket", true},
      {{"websocket/13"}, "websocket", false},
      {{"8, 13"}, "13", true},
      {{"12"}, "13", false},
      {{"13 "}, "13", true},
      {{"!#$%&'*+-.^_|~`, 13"}, "13", true},  // every token character
      {{"\"13\""}, "13", false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets around each value make blanks and empty values visible in the failure message.
    for (const auto& v : c.values) shown += "[" + v + "]";
    EXPECT_EQ(header_has_token(c.values, c.token), c.want) << shown << " " << c.token;
  }
}

// Passes every check; its key is the sample key whose accept value appears in sample_answer.
http::Request good_request() {
  http::Request r;
  r.method = "GET";
  r.headers.add("Connection", "Upgrade");
  r.headers.add("Upgrade", "websocket");
  r.headers.add("Sec-WebSocket-Version", "13");
  r.headers.add("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  return r;
}

// The ordering cases fix Connection before version, version before Origin, and Origin before key.
// Origin is compared without regard to case, only the first Origin header counts, an empty list
// refuses any Origin header including empty and "null", and subprotocol and extension offers never
// change the result.
TEST(CheckHandshake, ChecksInOrder) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    void (*edit)(http::Request&);
    std::error_code want;
    // Default allowed list; cases that end with List{} replace it with an empty one.
    List allowed = {"https://wms.example.com"};
  };
  const Case cases[] = {
      {"good", [](http::Request&) {}, {}},
      {"no Connection", [](http::Request& r) { r.headers.erase("Connection"); }, errc::no_connection_upgrade},
      {"no Upgrade", [](http::Request& r) { r.headers.set("Upgrade", "h2c"); }, errc::no_upgrade_websocket},
      {"first failure wins",
       [](http::Request& r) {
         r.headers.set("Connection", "close");
         r.headers.set("Sec-WebSocket-Version", "12");
       },
       errc::no_connection_upgrade},
      {"method", [](http::Request& r) { r.method = "POST"; }, errc::method_not_get},
      {"version 12", [](http::Request& r) { r.headers.set("Sec-WebSocket-Version", "12"); },
       errc::unsupported_version},
      {"version before origin",
       [](http::Request& r) {
         r.headers.erase("Sec-WebSocket-Version");
         r.headers.add("Origin", "http://evil.example");
       },
       errc::unsupported_version},
      {"origin allowed, any case",
       [](http::Request& r) { r.headers.add("Origin", "HTTPS://WMS.example.com"); },
       {}},
      {"origin refused", [](http::Request& r) { r.headers.add("Origin", "http://evil.example"); },
       errc::origin_not_allowed},
      {"origin empty", [](http::Request& r) { r.headers.add("Origin", ""); }, errc::origin_not_allowed},
      {"first origin counts",
       [](http::Request& r) {
         r.headers.add("Origin", "http://evil.example");
         r.headers.add("Origin", "https://wms.example.com");
       },
       errc::origin_not_allowed},
      {"origin before key",
       [](http::Request& r) {
         r.headers.add("Origin", "http://evil.example");
         r.headers.erase("Sec-WebSocket-Key");
       },
       errc::origin_not_allowed},
      // An empty list lets through only requests without an Origin.
      {"empty list, no origin", [](http::Request&) {}, {}, List{}},
      {"empty list, any origin", [](http::Request& r) { r.headers.add("Origin", "https://wms.example.com"); },
       errc::origin_not_allowed, List{}},
      {"empty list, empty origin", [](http::Request& r) { r.headers.add("Origin", ""); },
       errc::origin_not_allowed, List{}},
      {"empty list, null origin", [](http::Request& r) { r.headers.add("Origin", "null"); },
       errc::origin_not_allowed, List{}},
      {"no key", [](http::Request& r) { r.headers.erase("Sec-WebSocket-Key"); }, errc::missing_key},
      {"empty key", [](http::Request& r) { r.headers.set("Sec-WebSocket-Key", ""); }, errc::missing_key},
      {"offers ignored",
       [](http::Request& r) {
         r.headers.add("Sec-WebSocket-Protocol", "chat");
         r.headers.add("Sec-WebSocket-Extensions", "permessage-deflate");
       },
       {}},
  };
  for (const auto& c : cases) {
    http::Request r = good_request();
    // edit is a captureless lambda stored as a plain function pointer, so it cannot hold per-case
    // state.
    c.edit(r);
    EXPECT_EQ(websocket::detail::check_handshake(r, c.allowed), c.want) << c.name;
  }
}

// Lends out its MemoryStream at take-over, or reports a failure.
class FakeWriter final : public http::ResponseWriter {
 public:
  // buffered stands for bytes already read past the request; a non-empty fail makes take_over
  // return that error and no stream.
  explicit FakeWriter(std::string buffered = "", std::error_code fail = {})
      : buffered_(std::move(buffered)), fail_(fail) {}
  http::Fields& header() override { return fields_; }
  void write_header(int) override {}
  platform::IoResult write(std::string_view body,
                           std::source_location = std::source_location::current()) override {
    return {body.size(), {}};
  }
  http::TakeOver take_over() override {
    // Counted so a test can show that a refused handshake never takes the connection over.
    ++take_overs;
    if (fail_) return {nullptr, "", fail_};
    // A LentStream is handed out, so the test still holds stream and can read its writes and
    // closed state after upgrade returns.
    return {std::make_unique<test::LentStream>(stream), buffered_, {}};
  }

  test::MemoryStream stream;
  int take_overs = 0;

 private:
  http::Fields fields_;
  std::string buffered_;
  std::error_code fail_;
};

// The answer to the sample key: 129 bytes, the size checked in AcceptValue.
constexpr std::string_view sample_answer =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// The offered subprotocol and extension get no answering headers; the 101 answer must arrive as a
// single write, the 500 ms write timeout must be back to zero afterwards, and the stream must stay
// open for the returned connection.
TEST(Upgrade, AnswersWithExactly101InOneWrite) {
  FakeWriter w;
  w.stream.set_write_timeout(std::chrono::milliseconds(500));
  http::Request r = good_request();
  r.headers.add("Sec-WebSocket-Protocol", "chat");
  r.headers.add("Sec-WebSocket-Extensions", "permessage-deflate");
  auto result = websocket::upgrade(r, w, {});
  ASSERT_FALSE(result.error) << result.error.message();
  ASSERT_TRUE(result.connection);
  EXPECT_EQ(w.take_overs, 1);
  ASSERT_EQ(w.stream.writes().size(), 1u);
  EXPECT_EQ(w.stream.writes()[0], sample_answer);
  EXPECT_EQ(sample_answer.size(), 129u);
  EXPECT_EQ(w.stream.write_timeout(), std::chrono::milliseconds(0));
  EXPECT_FALSE(w.stream.closed());
}

TEST(Upgrade, RefusalTakesNothingOverAndWritesNothing) {
  FakeWriter w;
  http::Request r = good_request();
  r.headers.add("Origin", "http://evil.example");
  // A check failure returns before take-over, so nothing is written and the connection stays with
  // the writer.
  auto result = websocket::upgrade(r, w, {.allowed_origins = {"http://good.example"}});
  EXPECT_EQ(result.error, errc::origin_not_allowed);
  EXPECT_FALSE(result.connection);
  EXPECT_EQ(w.take_overs, 0);
  EXPECT_TRUE(w.stream.writes().empty());
}

// Each block fails after the checks pass: a take-over error is passed through, leftover buffered
// bytes are refused and the stream closed with nothing written, and a failed write returns its
// error and closes the stream.
TEST(Upgrade, FailuresAfterTakeOver) {
  {
    FakeWriter w("", http::errc::hijacked);
    auto result = websocket::upgrade(good_request(), w, {});
    EXPECT_EQ(result.error, http::errc::hijacked);
    EXPECT_FALSE(result.connection);
  }
  {
    FakeWriter w("\x81\x85", {});
    auto result = websocket::upgrade(good_request(), w, {});
    EXPECT_EQ(result.error, errc::data_before_handshake);
    EXPECT_FALSE(result.connection);
    EXPECT_TRUE(w.stream.closed());
    EXPECT_TRUE(w.stream.writes().empty());
  }
  {
    FakeWriter w;
    w.stream.fail_write(1, std::make_error_code(std::errc::connection_reset));
    auto result = websocket::upgrade(good_request(), w, {});
    EXPECT_EQ(result.error, std::errc::connection_reset);
    EXPECT_FALSE(result.connection);
    EXPECT_TRUE(w.stream.closed());
  }
}

}  // namespace
