/*
 * Runs a scripted WebSocket session through http::serve_connection over an in-memory stream, with
 * /getMac routed to webSocketServer. The stream is wrapped so that each write the connection
 * attempts first records how much standard output has been captured. The test checks that the
 * message line is printed before the reply write, whether that write succeeds or fails.
 */
#include "main/web_socket_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/output.h"
#include "http/connection.h"
#include "main/mac_address.h"
#include "support/console_capture.h"
#include "support/lent_stream.h"
#include "support/memory_stream.h"
#include "support/ws_frames.h"

namespace {

// A complete version-13 upgrade request ending in a blank line, so the connection treats it as one
// request and answers with 101 as its first write.
const std::string upgrade_request =
    "GET /getMac HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

using test::ws::frame;
using test::ws::reply;

// OR-ed with an opcode to form a frame's first byte, marking it as the final fragment.
constexpr std::uint8_t fin = 0x80;
// The WebSocket text and close opcodes.
enum : std::uint8_t { text = 1, close_op = 8 };

// Notes, for every write the connection attempts, how much standard output
// held at that moment.
class ConsoleAtWrite final : public test::LentStream {
 public:
  ConsoleAtWrite(test::MemoryStream& m, const test::ConsoleCapture& console, std::vector<std::size_t>& seen)
      : LentStream(m), console_(console), seen_(seen) {}
  // Recorded before forwarding, so a write that then fails still notes the output size at the
  // moment it was attempted.
  platform::IoResult write(std::string_view d) override {
    seen_.push_back(console_.out_size());
    return LentStream::write(d);
  }
  platform::IoResult write2(std::string_view a, std::string_view b) override {
    seen_.push_back(console_.out_size());
    return LentStream::write2(a, b);
  }

 private:
  const test::ConsoleCapture& console_;
  std::vector<std::size_t>& seen_;
};

class NullOutput final : public engine::Output {
 public:
  void write(platform::StreamId, std::string_view) noexcept override {}
};

class NullLog final : public http::ErrorLog {
 public:
  void print(std::string_view) noexcept override {}
};

// The message line goes out before the reply is written, so a reply that
// cannot be written still shows its message, then the send failure.
TEST(WebSocketServer, MessageLineComesBeforeTheReply) {
  const std::string macs = getMacAddress();
  const std::string message_line = "hello " + macs + "\n";
  struct Case {
    const char* name;
    int fail_write;  // 0: none; the 101 answer is the first write
    std::string console;
    std::vector<std::string> writes_after_101;
  };
  // With fail_write 2, the first write after the 101 fails with broken_pipe. No reply frames are
  // recorded, and the console ends with the send failure line instead of the read failure line.
  const Case cases[] = {
      {"reply written",
       0,
       message_line + std::string(read_failure_line),
       {reply(text, macs), reply(close_op, "\x03\xE8")}},
      {"reply write fails", 2, message_line + std::string(send_failure_line), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryStream memory;
    memory.push_read(upgrade_request);
    memory.push_read(frame(fin | text, "hello"));
    memory.push_read(frame(fin | close_op, "\x03\xE8"));
    if (c.fail_write) memory.fail_write(c.fail_write, std::make_error_code(std::errc::broken_pipe));
    NullOutput out;
    NullLog log;
    websocket::Options options;
    engine::Engine app = engine::Engine::with_default_middleware(out);
    app.get("/getMac",
            {"main.webSocketServer", [&](engine::Context& ctx) { webSocketServer(ctx, options); }});
    std::vector<std::size_t> console_at_write;
    {
      test::ConsoleCapture console;
      // The wrapper is handed over to serve_connection, while memory stays with the test so its
      // writes and closed state can be checked afterwards.
      http::serve_connection(std::make_unique<ConsoleAtWrite>(memory, console, console_at_write), app, log);
      console.finish();
      EXPECT_EQ(console.out(), c.console);
      EXPECT_EQ(console.err(), "");
    }
    ASSERT_GE(console_at_write.size(), 2u);
    // Index 1 is the first write after the 101. Output of exactly the message line's size at that
    // point proves the line was printed before the reply.
    EXPECT_EQ(console_at_write[1], message_line.size());
    ASSERT_FALSE(memory.writes().empty());
    // Skips the 101 answer and compares only the frames sent after it.
    EXPECT_EQ(std::vector<std::string>(memory.writes().begin() + 1, memory.writes().end()),
              c.writes_after_101);
    EXPECT_TRUE(memory.closed());
  }
}

}  // namespace
