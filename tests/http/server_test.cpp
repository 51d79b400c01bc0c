#include "http/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "support/loopback.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

class NullLog final : public http::ErrorLog {
 public:
  void print(std::string_view) noexcept override {}
};

class NotFound final : public http::Handler {
 public:
  void serve(http::ResponseWriter& w, const http::Request&) override {
    w.header().set("Content-Type", "text/plain");
    w.write_header(404);
    w.write("404 page not found");
  }
};

// The process's open descriptors; -1 where the system does not list them.
long open_descriptors() {
#ifdef _WIN32
  return -1;  // under Wine, /proc lists Wine's own descriptors, which come and go
#else
  std::error_code e;
  std::filesystem::directory_iterator fds("/proc/self/fd", e);
  if (e) return -1;
  return static_cast<long>(std::distance(fds, std::filesystem::directory_iterator()));
#endif
}

// What a finished connection thread could leave behind: on Linux the
// process's memory mappings (a thread never joined keeps its stack, one
// mapping of its own and its guard page), on Windows the open handles (a
// thread handle never closed keeps the thread object); -1 where unknown.
long long leftover_of_threads() {
#ifdef _WIN32
  DWORD handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) return -1;
  return handles;
#else
  std::ifstream maps("/proc/self/maps");
  if (!maps) return -1;
  long long count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
#endif
}

// Accepts `connections` real connections, then ends the server. As each
// accept after the first begins, when the server has done with the connection
// before, it notes the open descriptors.
class CountingSource final : public http::AcceptSource {
 public:
  CountingSource(platform::Socket& listener, int connections) : listener_(listener), left_(connections) {}
  platform::AcceptResult accept() override {
    {
      std::lock_guard hold(mu_);
      if (accepts_++ > 0) descriptors_.push_back(open_descriptors());
      cv_.notify_all();
    }
    if (left_-- > 0) return platform::accept_connection(listener_);
    platform::AcceptResult end;
    end.error = platform::os_error(1);
    return end;
  }
  void sleep(std::chrono::milliseconds) override {}

  // The count noted as the n-th accept (1-based, n > 1) began; waits for it.
  long descriptors_at_accept(int n) {
    std::unique_lock hold(mu_);
    cv_.wait(hold, [&] { return accepts_ >= n; });
    return descriptors_[static_cast<std::size_t>(n - 2)];
  }

 private:
  platform::Socket& listener_;
  int left_;
  std::mutex mu_;
  std::condition_variable cv_;
  int accepts_ = 0;
  std::vector<long> descriptors_;
};

// Fails the first `failures` starts, then starts real threads.
class SystemThreads final : public http::ThreadStarter {
 public:
  explicit SystemThreads(int failures = 0) : failures_(failures) {}
  bool start(std::function<void()> fn) noexcept override {
    if (failures_-- > 0) return false;
    return platform::start_thread(platform::connection_stack_size, std::move(fn));
  }

 private:
  int failures_;
};

// Everything the peer sends until it ends the stream, or what had come when
// `limit` ran out (the stream is then closed to end the read).
std::string read_to_end(platform::Stream& s, std::chrono::milliseconds limit, bool& ended) {
  auto all = std::async(std::launch::async, [&s] {
    std::string out;
    char buf[512];
    for (;;) {
      const platform::IoResult r = s.read_some(buf, sizeof buf);
      if (r.error || r.bytes == 0) return out;
      out.append(buf, r.bytes);
    }
  });
  ended = all.wait_for(limit) == std::future_status::ready;
  if (!ended) s.close();
  return all.get();
}

TEST(Server, AConnectionWhoseThreadCannotStartIsClosed) {
  platform::init_process();
  platform::ListenResult l = platform::listen_tcp4(test::loopback, 0);
  ASSERT_FALSE(l.error) << l.failed_call;
  const std::uint16_t port = platform::local_port(l.socket);
  CountingSource source(l.socket, 2);
  SystemThreads threads(1);
  NotFound handler;
  NullLog log;
  const long before = open_descriptors();
  std::thread server([&] { http::serve_connections(source, threads, handler, log); });

  // Its thread does not start: the end of the stream at once.
  auto refused = platform::make_socket_stream(test::connect_loopback(port));
  bool ended = false;
  EXPECT_EQ(read_to_end(*refused, std::chrono::seconds(5), ended), "");
  EXPECT_TRUE(ended);

  // When the next accept began, only the client's end of the refused
  // connection was open beyond what was open before.
  const long at_next_accept = source.descriptors_at_accept(2);
  if (before >= 0) {
    EXPECT_EQ(at_next_accept, before + 1);
  }

  // The next connection is served.
  auto served = platform::make_socket_stream(test::connect_loopback(port));
  served->write("GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  const std::string reply = read_to_end(*served, std::chrono::seconds(10), ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << reply;
  server.join();
}

// Serves `n` connections one after another, each a whole exchange that the
// server ends. The reply is read in place: a thread per read would slow the
// run on a loaded machine.
void exchange_in_a_row(std::uint16_t port, int n) {
  for (int i = 0; i < n; ++i) {
    auto c = platform::make_socket_stream(test::connect_loopback(port));
    ASSERT_FALSE(c->write("GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n").error);
    std::string reply;
    char buf[512];
    for (platform::IoResult r; !(r = c->read_some(buf, sizeof buf)).error && r.bytes > 0;)
      reply.append(buf, r.bytes);
    ASSERT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << reply;
  }
}

TEST(Server, FinishedConnectionsGiveTheirThreadsBack) {
  if (leftover_of_threads() < 0) GTEST_SKIP() << "the system does not tell";
  platform::init_process();
  platform::ListenResult l = platform::listen_tcp4(test::loopback, 0);
  ASSERT_FALSE(l.error) << l.failed_call;
  const std::uint16_t port = platform::local_port(l.socket);
  constexpr int warm_up = 100, measured = 1000;
  CountingSource source(l.socket, warm_up + measured);
  SystemThreads threads;
  NotFound handler;
  NullLog log;
  std::thread server([&] { http::serve_connections(source, threads, handler, log); });

  // The warm-up settles what is made once (allocator arenas, caches).
  exchange_in_a_row(port, warm_up);
  const long long before = leftover_of_threads();
  exchange_in_a_row(port, measured);
  server.join();
  const long long after = leftover_of_threads();
  constexpr long long leak = measured;  // at least one each
  // A leak grows with every connection; an eighth of it leaves room for noise.
  EXPECT_LT(after - before, leak / 8) << "before " << before << ", after " << after;
}

}  // namespace
