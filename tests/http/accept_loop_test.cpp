/*
 * Runs run_accept_loop against scripted and real accept sources and checks what it serves, how
 * long it waits between retries, what it logs and the text it returns when it ends. ScriptedSource
 * plays back a queue of results, one per accept call, and records each wait the loop asks for
 * instead of sleeping, while CollectingLog keeps each printed line. The expected waits show the
 * back-off: 5 ms doubling up to a 1 s ceiling, and back to 5 ms after a success.
 */
#include "http/accept_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"
#include "support/loopback.h"

#ifndef _WIN32
#include <cerrno>

#include "support/descriptor_limit.h"
#endif

namespace {

class ScriptedSource final : public http::AcceptSource {
 public:
  std::deque<platform::AcceptResult> script;
  std::vector<long long> waits;

  // Pops the next scripted result, so the script must hold one for every call the loop makes;
  // front() on an empty deque is undefined.
  platform::AcceptResult accept() override {
    platform::AcceptResult r = std::move(script.front());
    script.pop_front();
    return r;
  }
  void sleep(std::chrono::milliseconds wait) override { waits.push_back(wait.count()); }

  // Queues one result; a non-empty call name shows up in the loop's final text just before the
  // system message.
  void add(platform::AcceptOutcome o, int code = 0, const char* call = "") {
    platform::AcceptResult r;
    r.outcome = o;
    r.error = platform::os_error(code);
    r.failed_call = call;
    script.push_back(std::move(r));
  }
};

class CollectingLog final : public http::ErrorLog {
 public:
  std::vector<std::string> lines;
  void print(std::string_view message) noexcept override { lines.emplace_back(message); }
};

constexpr int some_code = 24;  // any code: only its system message is printed

// Ten temporary failures wait 5, 10, 20 and so on up to 640, then 1000 twice as the cap holds. The
// success resets, so the next temporary failure waits 5 again. The peer_gone after it adds neither
// a wait nor a line, and the fatal result ends the loop with two connections served.
TEST(AcceptLoop, TemporaryFailuresBackOffAndSuccessResets) {
  ScriptedSource source;
  for (int i = 0; i < 10; ++i) source.add(platform::AcceptOutcome::temporary, some_code);
  source.add(platform::AcceptOutcome::accepted);
  source.add(platform::AcceptOutcome::temporary, some_code);
  source.add(platform::AcceptOutcome::peer_gone, some_code);
  source.add(platform::AcceptOutcome::accepted);
  source.add(platform::AcceptOutcome::fatal, some_code, "accept");
  CollectingLog log;
  int served = 0;
  const std::string text =
      http::run_accept_loop(source, log, [&](platform::Socket, std::string) { ++served; });

  EXPECT_EQ(served, 2);
  EXPECT_EQ(source.waits, (std::vector<long long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000, 5}));
  const std::string message = platform::system_message(some_code);
  ASSERT_EQ(log.lines.size(), 11u);
  const char* printed[] = {"5ms",   "10ms",  "20ms", "40ms", "80ms", "160ms",
                           "320ms", "640ms", "1s",   "1s",   "5ms"};
  for (std::size_t i = 0; i < log.lines.size(); ++i) {
    EXPECT_EQ(log.lines[i], "http: Accept error: accept tcp 127.0.0.1:8888: " + message + "; retrying in " +
                                std::string(printed[i]));
  }
  EXPECT_EQ(text, "accept tcp 127.0.0.1:8888: accept: " + message);
}

TEST(AcceptLoop, FatalFailureEndsAtOnce) {
  ScriptedSource source;
  source.add(platform::AcceptOutcome::fatal, some_code, "");
  CollectingLog log;
  // With an empty call name the text has no call part, and the handler must never run.
  const std::string text = http::run_accept_loop(source, log, [](platform::Socket, std::string) { FAIL(); });
  EXPECT_EQ(text, "accept tcp 127.0.0.1:8888: " + platform::system_message(some_code));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(source.waits.empty());
}

#ifndef _WIN32
// Real accepts on a listener. The first runs with the descriptor limit
// lowered to the descriptors already open, so that the accepted socket finds
// none; the limit goes back as soon as it returns. The third accept ends the
// loop.
class OutOfDescriptorsSource final : public http::AcceptSource {
 public:
  explicit OutOfDescriptorsSource(platform::Socket& listener) : listener_(listener) {}

  std::vector<long long> waits;

  // The post-increment makes the first call see 0 and leave the count at 1. The second call leaves
  // it at 2 and accepts for real, and the third finds 3 and returns the ending result.
  platform::AcceptResult accept() override {
    if (accepts_++ == 0) {
      // The lowered limit holds until this scope ends, which is after accept_connection has run as
      // part of the return.
      const test::NoFreeDescriptors none;
      EXPECT_TRUE(none.active());
      return platform::accept_connection(listener_);
    }
    if (accepts_ == 2) return platform::accept_connection(listener_);
    platform::AcceptResult end;
    // Only the error is set here; the outcome keeps its default.
    end.error = platform::os_error(EINVAL);
    return end;
  }
  void sleep(std::chrono::milliseconds wait) override { waits.push_back(wait.count()); }

 private:
  platform::Socket& listener_;
  int accepts_ = 0;
};

TEST(AcceptLoop, OutOfDescriptorsIsRetriedAndTheConnectionServedAfter) {
  platform::init_process();
  platform::ListenResult l = platform::listen_tcp4(test::loopback, 0);
  ASSERT_FALSE(l.error) << l.failed_call;
  // Queued by the system before any accept.
  platform::Socket client = test::connect_loopback(platform::local_port(l.socket));
  ASSERT_TRUE(client.valid());
  OutOfDescriptorsSource source(l.socket);
  CollectingLog log;
  std::vector<std::string> peers;
  http::run_accept_loop(source, log, [&](platform::Socket, std::string peer) { peers.push_back(peer); });

  // The descriptor shortage is logged as a temporary failure with the first, 5 ms, wait. The
  // queued connection is then served, with the client's own port as the peer.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"http: Accept error: accept tcp 127.0.0.1:8888: " +
                                                 platform::system_message(EMFILE) + "; retrying in 5ms"}));
  EXPECT_EQ(source.waits, (std::vector<long long>{5}));
  EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1:" + std::to_string(platform::local_port(client))}));
}
#endif

TEST(AcceptLoop, WaitsPrintAsDurations) {
  // Waits under a second print in milliseconds, and whole seconds print without a fraction.
  EXPECT_EQ(http::format_wait(std::chrono::milliseconds(5)), "5ms");
  EXPECT_EQ(http::format_wait(std::chrono::milliseconds(1000)), "1s");
  EXPECT_EQ(http::format_wait(std::chrono::milliseconds(1500)), "1.5s");
}

}  // namespace
