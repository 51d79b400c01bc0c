/*
 * Drives websocket::Connection over in-memory and real loopback streams to check how read_message
 * and write_message handle frames, control traffic, the close handshake, limits and failures. Most
 * read tests go through run_read_cases. It feeds each input whole, one byte at a time and in two
 * halves, then compares the message type, payload, error and every byte the connection wrote in
 * answer. Wire owns the MemoryStream and hands the Connection a LentStream over it, so the test
 * can still inspect the stream. The frame and reply helpers build client frames and the expected
 * server frames byte for byte.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/socket.h"
#include "streams.h"
#include "support/memory_stream.h"
#include "support/ws_frames.h"
#include "websocket/websocket.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

using websocket::errc;
using namespace std::chrono_literals;

// The FIN bit of the first header byte; it is ORed with an opcode to mark the last frame of a
// message.
constexpr std::uint8_t fin = 0x80;
// Opcodes as they go into the low four bits of the first header byte; write_message takes the same
// values as message types.
enum : std::uint8_t { cont = 0, text = 1, binary = 2, close_op = 8, ping = 9, pong = 10 };

using test::ws::frame;
using test::ws::reply;

// A frame header announcing `length` bytes in the 8-byte form, with a mask key.
std::string long_header(std::uint8_t b0, std::uint64_t length) {
  // 0xFF sets the mask bit and length code 127, so the next eight bytes carry the length, highest
  // byte first.
  std::string f = {static_cast<char>(b0), static_cast<char>(0xFF)};
  for (int i = 7; i >= 0; --i) f += static_cast<char>(length >> (8 * i));
  // Four mask key bytes follow, and no payload is appended, so the input ends right after the
  // header unless more is concatenated.
  return f + "\x01\x02\x03\x04";
}

// The close frame the connection is expected to send on a protocol error: a fixed two-byte status
// code followed by the fault text, for example protocol_close("bad MASK").
std::string protocol_close(std::string_view reasons) {
  return reply(close_op, "\x03\xEA" + std::string(reasons));
}

// The ways scripted input reaches read_some: one piece, one byte per read, or two halves. Together
// they exercise the reader on partial headers, mask keys and payloads.
enum class Split { whole, bytes, middle };

std::unique_ptr<test::MemoryStream> scripted(const std::string& input, Split split) {
  switch (split) {
    case Split::whole:
      return std::make_unique<test::MemoryStream>(input);
    case Split::bytes:
      return std::make_unique<test::MemoryStream>(input, 1);
    case Split::middle: {
      auto m = std::make_unique<test::MemoryStream>();
      // For an odd size the second half is one byte longer. For empty input both pieces are empty;
      // read_some drops them and reports the end of the stream at once.
      m->push_read(input.substr(0, input.size() / 2));
      m->push_read(input.substr(input.size() / 2));
      return m;
    }
  }
  // Only reached for a value outside the three enumerators.
  return nullptr;
}

struct Wire {
  test::MemoryStream memory;
  websocket::Connection conn;
  // memory is declared before conn, so it is built first, and the LentStream's reference is valid.
  // It is also destroyed after conn. The scripted stream's contents are moved into it.
  explicit Wire(std::unique_ptr<test::MemoryStream> m)
      : memory(std::move(*m)), conn(std::make_unique<test::LentStream>(memory), 1024, 1024) {}
  // A wire with no scripted input, used for write tests; any read on it ends the stream at once.
  Wire() : conn(std::make_unique<test::LentStream>(memory), 1024, 1024) {}
};

// One read_message expectation. type and error are compared with the result as they stand, and
// payload is what the output string must hold afterwards.
struct ReadCase {
  const char* name;
  std::string input;
  int type;
  std::string payload;
  std::error_code error;
  std::string sent;  // everything the layer wrote during the read
};

void run_read_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    for (Split split : {Split::whole, Split::bytes, Split::middle}) {
      SCOPED_TRACE(std::string(c.name) + " split " + std::to_string(static_cast<int>(split)));
      Wire w(scripted(c.input, split));
      // The string is pre-filled, so every case also shows that read_message replaces rather than
      // appends to it, including on failure.
      std::string payload = "left over";
      const auto r = w.conn.read_message(payload);
      EXPECT_EQ(r.type, c.type);
      EXPECT_EQ(payload, c.payload);
      EXPECT_EQ(r.error, c.error) << r.error.message();
      EXPECT_EQ(w.memory.output(), c.sent);
      if (c.error) {
        // The failure is stored and repeated without touching the stream.
        const auto again = w.conn.read_message(payload);
        // After a stored failure, the repeat carries no message type, and the output string is
        // emptied.
        EXPECT_EQ(again.type, websocket::no_message);
        EXPECT_EQ(again.error, c.error);
        EXPECT_TRUE(payload.empty());
        EXPECT_EQ(w.memory.output(), c.sent);
      }
    }
  }
}

// Control frames met during a read are handled on the way: a ping is answered with a pong carrying
// its payload, a pong is dropped, and data fragments on both sides of them join into one message.
// The longer-form case shows that a length in the 8- or 2-byte form is accepted when a shorter one
// would do. It also shows that one call takes only the first message.
TEST(ReadMessage, Messages) {
  // 300 bytes is over 125, so frame() writes the length in the 2-byte form.
  const std::string big(300, 'b');
  run_read_cases({
      {"text", frame(fin | text, "hello"), 1, "hello", {}, ""},
      {"binary", frame(fin | binary, std::string("\0\xff", 2)), 2, std::string("\0\xff", 2), {}, ""},
      {"empty text", frame(fin | text, ""), 1, "", {}, ""},
      {"not utf-8 is kept", frame(fin | text, "\xff\xfe"), 1, "\xff\xfe", {}, ""},
      {"2-byte length", frame(fin | text, big), 1, big, {}, ""},
      {"longer form than needed",
       frame(fin | text, "abc", true, 8) + frame(fin | text, "x", true, 2),
       1,
       "abc",
       {},
       ""},
      {"fragments with a ping between",
       frame(text, "abc") + frame(fin | ping, "xyz") + frame(cont, "") + frame(fin | cont, "def"),
       1,
       "abcdef",
       {},
       reply(pong, "xyz")},
      {"ping and pong before the message",
       frame(fin | ping, "p1") + frame(fin | pong, "ignored") + frame(fin | binary, "m"),
       2,
       "m",
       {},
       reply(pong, "p1")},
      {"empty ping", frame(fin | ping, "") + frame(fin | text, "m"), 1, "m", {}, reply(pong, "")},
  });
}

// A close with an accepted code is answered by a close that echoes the code without the reason,
// and read_message returns closed. A payload of zero or one byte gets an empty close back. A code
// outside the accepted set, or a reason that is not UTF-8, gets a protocol-error close that names
// the fault. A close inside a message keeps the fragment already read.
TEST(ReadMessage, CloseFrames) {
  run_read_cases({
      {"1000 with reason",
       frame(fin | close_op,
             "\x03\xE8"
             "bye"),
       -1, "", errc::closed, reply(close_op, "\x03\xE8")},
      {"empty", frame(fin | close_op, ""), -1, "", errc::closed, reply(close_op, "")},
      {"one byte", frame(fin | close_op, "\x03"), -1, "", errc::closed, reply(close_op, "")},
      {"3000", frame(fin | close_op, "\x0B\xB8"), -1, "", errc::closed, reply(close_op, "\x0B\xB8")},
      {"4999", frame(fin | close_op, "\x13\x87"), -1, "", errc::closed, reply(close_op, "\x13\x87")},
      {"1004", frame(fin | close_op, "\x03\xEC"), -1, "", errc::protocol,
       protocol_close("bad close code 1004")},
      {"1005", frame(fin | close_op, "\x03\xED"), -1, "", errc::protocol,
       protocol_close("bad close code 1005")},
      {"1006", frame(fin | close_op, "\x03\xEE"), -1, "", errc::protocol,
       protocol_close("bad close code 1006")},
      {"1015", frame(fin | close_op, "\x03\xF7"), -1, "", errc::protocol,
       protocol_close("bad close code 1015")},
      {"2999", frame(fin | close_op, "\x0B\xB7"), -1, "", errc::protocol,
       protocol_close("bad close code 2999")},
      {"5000", frame(fin | close_op, "\x13\x88"), -1, "", errc::protocol,
       protocol_close("bad close code 5000")},
      {"bad utf-8 reason", frame(fin | close_op, "\x03\xE8\xC0\xAF"), -1, "", errc::protocol,
       protocol_close("invalid utf8 payload in close frame")},
      {"inside a message", frame(text, "part") + frame(fin | close_op, "\x03\xE9"), 1, "part", errc::closed,
       reply(close_op, "\x03\xE9")},
  });
}

// Faults in a frame's first two bytes are all named in one close reason. A rule broken inside a
// message keeps the data read so far in the payload, and a pong already owed still goes out before
// the protocol close.
TEST(ReadMessage, ProtocolViolations) {
  run_read_cases({
      {"RSV1", frame(fin | 0x40 | text, "x"), -1, "", errc::protocol, protocol_close("RSV1 set")},
      {"unmasked", frame(fin | text, "x", false), -1, "", errc::protocol, protocol_close("bad MASK")},
      {"opcode 3 RSV2", frame(fin | 0x20 | 3, "x"), -1, "", errc::protocol,
       protocol_close("RSV2 set, bad opcode 3")},
      {"opcode 3 RSV2 unmasked", frame(fin | 0x20 | 3, "x", false), -1, "", errc::protocol,
       protocol_close("RSV2 set, bad opcode 3, bad MASK")},
      {"long ping without FIN", std::string("\x09\xFE\x00\x7E", 4), -1, "", errc::protocol,
       protocol_close("len > 125 for control, FIN not set on control")},
      {"continuation first", frame(fin | cont, "x"), -1, "", errc::protocol,
       protocol_close("continuation after FIN")},
      {"text inside a message", frame(text, "ab") + frame(fin | text, "c"), 1, "ab", errc::protocol,
       protocol_close("data before FIN")},
      {"after a ping inside a message",
       frame(binary, "ab") + frame(fin | ping, "") + frame(fin | 0x40 | cont, "c"), 2, "ab", errc::protocol,
       reply(pong, "") + protocol_close("RSV1 set")},
  });
}

// Lengths are checked as headers arrive. A length with the top bit set, or one that pushes the
// message's running total past the signed 64-bit range, ends the read with read_limit and writes
// nothing. A total just past max_message_size is answered with a close frame first: 5 bytes plus
// max_message_size - 4 is one byte over. A stream that ends anywhere gives end_of_stream with
// whatever payload was already unmasked.
TEST(ReadMessage, LimitsAndEndOfStream) {
  const std::string first = frame(text, "abcde");
  // whole is 2 header bytes, 4 mask bytes and 5 payload bytes. Cutting it at 1 stops inside the
  // header, at 4 inside the mask key, and at 9 after "hel".
  const std::string whole = frame(fin | text, "hello");
  run_read_cases({
      {"8-byte length with top bit", long_header(fin | binary, 0x8000000000000000ull), -1, "",
       errc::read_limit, ""},
      {"sum past int64", first + long_header(fin | cont, 0x7FFFFFFFFFFFFFFFull), 1, "abcde", errc::read_limit,
       ""},
      {"past the message bound", long_header(fin | text, websocket::max_message_size + 1), 1, "",
       errc::read_limit, reply(close_op, "\x03\xF1")},
      {"fragments past the bound", first + long_header(fin | cont, websocket::max_message_size - 4), 1,
       "abcde", errc::read_limit, reply(close_op, "\x03\xF1")},
      {"three fragments past the bound",
       first + frame(cont, "fghij") + long_header(fin | cont, websocket::max_message_size - 8), 1,
       "abcdefghij", errc::read_limit, reply(close_op, "\x03\xF1")},
      {"empty stream", "", -1, "", errc::end_of_stream, ""},
      {"inside a header", whole.substr(0, 1), -1, "", errc::end_of_stream, ""},
      {"inside a mask key", whole.substr(0, 4), -1, "", errc::end_of_stream, ""},
      {"inside a payload", whole.substr(0, 9), 1, "hel", errc::end_of_stream, ""},
      {"after a fragment", first, 1, "abcde", errc::end_of_stream, ""},
      {"inside a ping", frame(fin | ping, "abc").substr(0, 7), -1, "", errc::end_of_stream, ""},
  });
}

// The bound is per message: messages of exactly the bound, and many that add
// up far past it, all come whole on one connection.
TEST(ReadMessage, TheBoundHoldsPerMessage) {
  // Exactly max_message_size bytes, which must still arrive whole.
  const std::string at_bound(websocket::max_message_size, 'z');
  // 307200 bytes split into three thirds of 102400, so the fragments rejoin to exactly large.
  const std::string large(300 * 1024, 'y');
  const std::string third = large.substr(0, large.size() / 3);
  struct Message {
    const char* name;
    std::string frames;
    // Refers to one of the strings above, which outlive the array.
    const std::string& payload;
  };
  const Message messages[] = {
      {"300 KiB", frame(fin | text, large), large},
      {"300 KiB in fragments", frame(binary, third) + frame(cont, third) + frame(fin | cont, third), large},
      {"300 KiB again", frame(fin | text, large), large},
      {"300 KiB in fragments again", frame(text, third) + frame(cont, third) + frame(fin | cont, third),
       large},
      {"300 KiB once more", frame(fin | binary, large), large},
      {"the bound in one frame", frame(fin | text, at_bound), at_bound},
      {"the bound in fragments",
       frame(text, at_bound.substr(0, 1000)) + frame(fin | cont, at_bound.substr(1000)), at_bound},
  };
  std::string input;
  for (const auto& m : messages) input += m.frames;
  // All messages go back to back on one stream, so the size count has to start over for each
  // message for them all to be read.
  Wire w(std::make_unique<test::MemoryStream>(std::move(input)));
  std::string got;
  for (const auto& m : messages) {
    SCOPED_TRACE(m.name);
    const auto r = w.conn.read_message(got);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_TRUE(got == m.payload) << "got " << got.size() << " bytes";
  }
  EXPECT_EQ(w.conn.read_message(got).error, errc::end_of_stream);
  // None of the frames asks for an answer, so nothing was written.
  EXPECT_TRUE(w.memory.writes().empty());
}

TEST(ReadMessage, WholeMessageThenEndOfStream) {
  Wire w(std::make_unique<test::MemoryStream>(frame(fin | text, "one") + frame(fin | binary, "two")));
  std::string p;
  EXPECT_EQ(w.conn.read_message(p).type, 1);
  EXPECT_EQ(p, "one");
  EXPECT_EQ(w.conn.read_message(p).type, 2);
  EXPECT_EQ(p, "two");
  const auto r = w.conn.read_message(p);
  EXPECT_EQ(r.error, errc::end_of_stream);
  // A stream that ends without a close frame reports close code 1006.
  EXPECT_EQ(w.conn.close_code(), 1006);
}

TEST(ReadMessage, CloseCodeAndReasonKept) {
  Wire w(std::make_unique<test::MemoryStream>(frame(fin | close_op,
                                                    "\x0F\xA0"
                                                    "done")));
  std::string p;
  EXPECT_EQ(w.conn.read_message(p).error, errc::closed);
  // The code comes from the payload's first two bytes, and the rest is kept as the reason.
  EXPECT_EQ(w.conn.close_code(), 4000);
  EXPECT_EQ(w.conn.close_reason(), "done");
  // The close answer stops writes.
  EXPECT_EQ(w.conn.write_message(text, "late"), errc::close_sent);
  // Only the close answer is on the wire; the refused write added nothing.
  EXPECT_EQ(w.memory.writes().size(), 1u);
}

// A read error that comes after the input is used up is returned as it is, with the fragment
// already read kept. It is stored, so the next read repeats it.
TEST(ReadMessage, NetworkFailurePassesThrough) {
  Wire w(std::make_unique<test::MemoryStream>(frame(text, "ab")));
  w.memory.fail_reads_after_input(std::make_error_code(std::errc::connection_reset));
  std::string p;
  const auto r = w.conn.read_message(p);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(p, "ab");
  EXPECT_EQ(r.error, std::errc::connection_reset);
  EXPECT_EQ(w.conn.read_message(p).error, std::errc::connection_reset);
}

TEST(ReadMessage, PongFailures) {
  const auto reset = std::make_error_code(std::errc::connection_reset);
  {
    // The pong's own write fails: the read ends and writes are stopped too.
    Wire w(std::make_unique<test::MemoryStream>(frame(fin | ping, "p") + frame(fin | text, "m")));
    // The first write from now is the pong, so the pong is the write that fails, and it is not
    // recorded.
    w.memory.fail_write(1, reset);
    std::string p;
    EXPECT_EQ(w.conn.read_message(p).error, reset);
    EXPECT_EQ(w.conn.write_message(text, "x"), reset);
    EXPECT_TRUE(w.memory.writes().empty());
  }
  {
    // A write failure stored before: the ping cannot be answered.
    Wire w(std::make_unique<test::MemoryStream>(frame(fin | ping, "p") + frame(fin | text, "m")));
    // Here the first write is the data message, so its failure is stored before the ping is read.
    w.memory.fail_write(1, reset);
    EXPECT_EQ(w.conn.write_message(text, "x"), reset);
    std::string p;
    EXPECT_EQ(w.conn.read_message(p).error, reset);
  }
  {
    // After a close frame was written the ping stays unanswered and reading goes on.
    Wire w(std::make_unique<test::MemoryStream>(frame(fin | ping, "p") + frame(fin | text, "m")));
    EXPECT_FALSE(w.conn.write_message(close_op, "\x03\xE8"));
    std::string p;
    const auto r = w.conn.read_message(p);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(p, "m");
    // Only the close is on the wire; no pong followed it.
    EXPECT_EQ(w.memory.output(), reply(close_op, "\x03\xE8"));
  }
}

// Answering a ping sets a write timeout above zero and at most one second on the stream. The next
// data write sets it back to zero.
TEST(ReadMessage, PongGetsTheControlDeadline) {
  Wire w(std::make_unique<test::MemoryStream>(frame(fin | ping, "p") + frame(fin | text, "m")));
  std::string p;
  EXPECT_FALSE(w.conn.read_message(p).error);
  EXPECT_GT(w.memory.write_timeout(), 0ms);
  EXPECT_LE(w.memory.write_timeout(), 1000ms);
  // A data write clears what the control frame left.
  EXPECT_FALSE(w.conn.write_message(text, "r"));
  EXPECT_EQ(w.memory.write_timeout(), 0ms);
}

// The expected output holds only the held text frame. The ping read while the write side is busy
// gets no pong, and the read still returns the following message after waiting at least 900 ms.
TEST(ReadMessage, BusyWriteLockLeavesPingUnanswered) {
  test::MemoryStream memory(frame(fin | ping, "p") + frame(fin | text, "m"));
  auto gate_owner = std::make_unique<test::GateStream>(memory);
  test::GateStream& gate = *gate_owner;
  websocket::Connection conn(std::move(gate_owner), 1024, 1024);
  std::thread writer([&] { EXPECT_FALSE(conn.write_message(text, "held")); });
  gate.wait_entered();
  std::string p;
  const auto start = std::chrono::steady_clock::now();
  const auto r = conn.read_message(p);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The gate opens only after the read returns, so the writer holds the write side for the whole
  // read; join then waits for its write to finish.
  gate.open();
  writer.join();
  EXPECT_FALSE(r.error);
  EXPECT_EQ(p, "m");
  EXPECT_GE(waited, 900ms);
  EXPECT_EQ(memory.output(), reply(text, "held"));
}

// Notes when the last write began.
class WriteClock final : public platform::Stream {
 public:
  explicit WriteClock(std::unique_ptr<platform::Stream> s) : s_(std::move(s)) {}
  platform::IoResult read_some(char* b, std::size_t n) override { return s_->read_some(b, n); }
  // The time is taken before the inner write, so a write that blocks still counts from when it
  // began.
  platform::IoResult write(std::string_view d) override {
    last_write_ = std::chrono::steady_clock::now();
    return s_->write(d);
  }
  platform::IoResult write2(std::string_view a, std::string_view b) override {
    last_write_ = std::chrono::steady_clock::now();
    return s_->write2(a, b);
  }
  std::error_code set_write_timeout(std::chrono::milliseconds t) override { return s_->set_write_timeout(t); }
  std::error_code shutdown_write() override { return s_->shutdown_write(); }
  std::error_code close() override { return s_->close(); }
  std::string_view peer_address() const override { return s_->peer_address(); }
  std::chrono::steady_clock::time_point last_write() const { return last_write_; }

 private:
  std::unique_ptr<platform::Stream> s_;
  // Holds the clock's epoch until the first write.
  std::chrono::steady_clock::time_point last_write_;
};

// A client that floods pings and never reads: once the buffers are full a
// pong goes out in parts, and the parts share the pong's one second.
TEST(ReadMessage, StalledPongEndsTheReadWithinItsSecond) {
  platform::init_process();
  auto l = platform::listen_tcp4(0x7f000001, 0);
  ASSERT_FALSE(l.error) << l.error.message();
  platform::Socket raw(::socket(AF_INET, SOCK_STREAM, 0));
  // The client never reads, and its small receive buffer fills quickly, so a pong write soon
  // stalls partway.
  const int small = 4096;
  ::setsockopt(raw.native(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x7f000001);
  sa.sin_port = htons(platform::local_port(l.socket));
  ASSERT_EQ(::connect(raw.native(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  // The client connects before the accept, so both ends exist before the Connection is built over
  // the server side.
  auto a = platform::accept_connection(l.socket);
  ASSERT_EQ(a.outcome, platform::AcceptOutcome::accepted);
  auto clock_owner = std::make_unique<WriteClock>(platform::make_socket_stream(std::move(a.socket)));
  WriteClock& clock = *clock_owner;
  websocket::Connection conn(std::move(clock_owner), 1024, 1024);
  auto client = platform::make_socket_stream(std::move(raw));

  std::thread flood([&] {
    std::string pings;
    // Each batch holds 64 pings with the largest control payload of 125 bytes, and each ping must
    // be answered by a pong of the same size.
    for (int i = 0; i < 64; ++i) pings += frame(fin | ping, std::string(125, 'p'));
    // The loop keeps writing until a write fails after the ends are closed, which ends the thread.
    while (!client->write(pings).error) {
    }
  });
  std::string p;
  const auto r = conn.read_message(p);
  // Measured right after the read returns. The last write must have begun 0.8 to 1.3 seconds
  // earlier, which shows that the parts of one pong shared a single deadline rather than each
  // getting one of their own.
  const auto since_last_write = std::chrono::steady_clock::now() - clock.last_write();
  // Closing both ends makes the flood thread's blocked or next write fail, so join can return.
  conn.close();
  client->close();
  flood.join();
  EXPECT_EQ(r.type, websocket::no_message);
  EXPECT_EQ(r.error, std::errc::timed_out) << r.error.message();
  EXPECT_GE(since_last_write, 800ms);
  EXPECT_LT(since_last_write, 1300ms);
}

// Each payload goes out as one unmasked final binary frame in a single recorded write, with a
// header of 2, 4 or 10 bytes chosen by size. Up to 1024 bytes it is one plain write; beyond that
// it is a two-piece gather write. For example, 1025 bytes give a 4-byte header, 1029 bytes in all
// and 2 pieces.
TEST(WriteMessage, OneFrameShortestHeader) {
  struct Case {
    std::size_t size;
    std::size_t header;
    int pieces;
  };
  const Case cases[] = {{0, 2, 1},    {125, 2, 1},   {126, 4, 1},   {1024, 4, 1},
                        {1025, 4, 2}, {65535, 4, 2}, {65536, 10, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Wire w;
    std::string payload(c.size, '\0');
    // i * 7 fills the bytes with a varying pattern, so a payload shifted by even one byte would
    // not compare equal.
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>(i * 7);
    ASSERT_FALSE(w.conn.write_message(binary, payload));
    ASSERT_EQ(w.memory.writes().size(), 1u);
    ASSERT_EQ(w.memory.write_pieces(), std::vector<int>{c.pieces});
    const std::string& out = w.memory.writes()[0];
    ASSERT_EQ(out.size(), c.header + c.size);
    EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x82);
    EXPECT_EQ(out.substr(c.header), payload);
    const auto b1 = static_cast<std::uint8_t>(out[1]);
    EXPECT_EQ(b1 & 0x80, 0);  // no mask
    // The length byte is the size itself with a 2-byte header, and 126 or 127 otherwise.
    EXPECT_EQ(b1, c.header == 2 ? c.size : c.header == 4 ? 126 : 127);
  }
}

TEST(WriteMessage, Failures) {
  {
    Wire w;
    // Opcode 0, reserved opcodes and values outside a byte are refused as bad_type without any
    // write.
    for (int bad : {-1, 0, 3, 7, 11, 15, 256})
      EXPECT_EQ(w.conn.write_message(bad, "x"), errc::bad_type) << bad;
    EXPECT_EQ(w.conn.write_message(ping, std::string(126, 'p')), errc::invalid_control);
    EXPECT_FALSE(w.conn.write_message(ping, std::string(125, 'p')));
    EXPECT_FALSE(w.conn.write_message(pong, ""));
    // Only the 125-byte ping and the pong reached the stream.
    EXPECT_EQ(w.memory.writes().size(), 2u);
  }
  {
    Wire w;
    EXPECT_FALSE(w.conn.write_message(close_op, ""));
    EXPECT_EQ(w.conn.write_message(text, "x"), errc::close_sent);
    EXPECT_EQ(w.conn.write_message(ping, ""), errc::close_sent);
    EXPECT_EQ(w.memory.writes().size(), 1u);
  }
  {
    Wire w;
    const auto pipe = std::make_error_code(std::errc::broken_pipe);
    // The second write fails. "one" is recorded and the 2000-byte message fails. The stored error
    // is then returned for every later write, the close included, and nothing more is recorded.
    w.memory.fail_write(2, pipe);
    EXPECT_FALSE(w.conn.write_message(text, "one"));
    EXPECT_EQ(w.conn.write_message(text, std::string(2000, 'x')), pipe);
    EXPECT_EQ(w.conn.write_message(text, "three"), pipe);
    EXPECT_EQ(w.conn.write_message(close_op, ""), pipe);  // the first stored failure stays
    EXPECT_EQ(w.memory.writes().size(), 1u);
  }
}

TEST(Close, ClosesTheStreamWithoutAFrame) {
  Wire w;
  EXPECT_FALSE(w.conn.close());
  EXPECT_TRUE(w.memory.closed());
  EXPECT_TRUE(w.memory.writes().empty());
}

}  // namespace
