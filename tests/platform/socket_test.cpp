#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#endif

namespace platform {
// Names in failure messages.
void PrintTo(AcceptOutcome o, std::ostream* os) {
  static const char* const names[] = {"accepted", "peer_gone", "temporary", "fatal"};
  *os << names[static_cast<int>(o)];
}
}  // namespace platform

#ifdef __linux__
namespace {
// A code for the next accept4 to fail with; 0 lets it through to the system.
std::atomic<int> next_accept_error{0};
}  // namespace

// Stands in for the system's accept4 in this program, so that a test can make
// one accept fail with a code of its choosing.
extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  if (const int e = next_accept_error.exchange(0)) {
    errno = e;
    return -1;
  }
  using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto system_accept4 = reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
  return system_accept4(fd, address, length, flags);
}
#endif

namespace {

using test::connect_loopback;
using test::loopback;

std::string read_all(platform::Stream& s) {
  std::string out;
  char buf[1024];
  for (;;) {
    const auto r = s.read_some(buf, sizeof buf);
    if (r.error || r.bytes == 0) return out;
    out.append(buf, r.bytes);
  }
}

// A listener on a port the system picks, a client and the accepted stream.
struct Connected {
  platform::Socket listener;
  std::unique_ptr<platform::Stream> client;
  std::unique_ptr<platform::Stream> server;
  std::uint16_t client_port = 0;
  platform::native_socket server_handle = platform::invalid_socket;  // owned by `server`

  Connected() {
    platform::init_process();
    auto l = platform::listen_tcp4(loopback, 0);
    EXPECT_FALSE(l.error) << l.failed_call << ": " << l.error.message();
    listener = std::move(l.socket);
    const std::uint16_t port = platform::local_port(listener);
    EXPECT_NE(port, 0);
    platform::Socket c = connect_loopback(port);
    EXPECT_TRUE(c.valid());
    client_port = platform::local_port(c);
    auto a = platform::accept_connection(listener);
    EXPECT_EQ(a.outcome, platform::AcceptOutcome::accepted) << a.error.message();
    platform::apply_connection_options(a.socket);
    server_handle = a.socket.native();
    server = platform::make_socket_stream(std::move(a.socket));
    client = platform::make_socket_stream(std::move(c));
  }
};

TEST(SocketStream, RoundTripWithGatherWriteAndHalfClose) {
  Connected c;
  EXPECT_EQ(c.server->peer_address(), "127.0.0.1:" + std::to_string(c.client_port));

  const std::string big(300000, 'x');  // more than one send takes at once
  std::string received;
  std::thread reader([&] { received = read_all(*c.server); });
  auto w = c.client->write("hello ");
  EXPECT_FALSE(w.error);
  EXPECT_EQ(w.bytes, 6u);
  struct Case {
    std::string a, b;
  } cases[] = {{"ab", "cd"}, {"", "only-b"}, {"only-a", ""}, {big, "tail"}};
  std::string expected = "hello ";
  for (const auto& k : cases) {
    auto r = c.client->write2(k.a, k.b);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.bytes, k.a.size() + k.b.size());
    expected += k.a + k.b;
  }
  EXPECT_FALSE(c.client->shutdown_write());
  reader.join();
  EXPECT_EQ(received, expected);

  // The other direction still works after the half close.
  EXPECT_FALSE(c.server->write("back").error);
  EXPECT_FALSE(c.server->close());
  EXPECT_EQ(read_all(*c.client), "back");
}

TEST(SocketStream, CloseWakesABlockedReadAndIsIdempotent) {
  Connected c;
  std::atomic<bool> returned{false};
  platform::IoResult result;
  std::thread reader([&] {
    char buf[16];
    result = c.server->read_some(buf, sizeof buf);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  EXPECT_FALSE(c.server->close());
  reader.join();
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_FALSE(c.server->close());
  char buf[4];
  EXPECT_TRUE(c.server->read_some(buf, sizeof buf).error);
  EXPECT_TRUE(c.server->write("x").error);
}

TEST(SocketStream, TimedOutWriteIsAnErrorWithinItsLimit) {
  using namespace std::chrono;
  constexpr auto limit = milliseconds(300);
  const std::string big(32 << 20, 'y');
  const std::string_view half(big.data(), big.size() / 2);
  for (const bool gather : {false, true}) {
    Connected c;
    EXPECT_FALSE(c.server->set_write_timeout(limit));
    // The client never reads: the first send fills the buffers and waits out
    // part of the limit, and the sends after it share what is left of it.
    // The second write finds the buffers full and gets the whole limit again.
    for (int round = 0; round < 2; ++round) {
      const auto start = steady_clock::now();
      const platform::IoResult r = gather ? c.server->write2(half, half) : c.server->write(big);
      const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
      EXPECT_EQ(r.error, std::errc::timed_out) << r.error.message();
      EXPECT_LT(r.bytes, big.size());
      EXPECT_GE(took, limit - milliseconds(20)) << "gather " << gather << ", round " << round;
      EXPECT_LT(took, limit + milliseconds(200)) << "gather " << gather << ", round " << round;
    }
    EXPECT_FALSE(c.server->set_write_timeout(milliseconds(0)));
  }
}

// An int-sized socket option; nullopt when the system cannot tell it.
std::optional<int> socket_option(platform::native_socket s, int level, int name) {
  int value = 0;
#ifdef _WIN32
  int len = sizeof value;
  if (::getsockopt(static_cast<SOCKET>(s), level, name, reinterpret_cast<char*>(&value), &len) != 0)
    return {};
  return len == 1 ? value & 0xff : value;  // a BOOL option may come back as one byte
#else
  socklen_t len = sizeof value;
  if (::getsockopt(s, level, name, &value, &len) != 0) return {};
  return value;
#endif
}

TEST(SocketOptions, AcceptedConnectionHasNoDelayAndKeepAliveEvery15s) {
  Connected c;
#ifdef _WIN32
  // The keep-alive timing goes in through SIO_KEEPALIVE_VALS, which cannot be
  // read back; newer systems show it as these two options, in seconds. The
  // headers here lack their names.
  constexpr int keep_idle = 3;       // TCP_KEEPALIVE
  constexpr int keep_interval = 17;  // TCP_KEEPINTVL
#else
  constexpr int keep_idle = TCP_KEEPIDLE;
  constexpr int keep_interval = TCP_KEEPINTVL;
#endif
  EXPECT_EQ(socket_option(c.server_handle, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(socket_option(c.server_handle, SOL_SOCKET, SO_KEEPALIVE), 1);
  const std::optional<int> idle = socket_option(c.server_handle, IPPROTO_TCP, keep_idle);
  const std::optional<int> interval = socket_option(c.server_handle, IPPROTO_TCP, keep_interval);
#ifdef _WIN32
  if (!idle || !interval) GTEST_SKIP() << "the keep-alive timing cannot be read back here";
#endif
  EXPECT_EQ(idle, 15);
  EXPECT_EQ(interval, 15);
}

#ifdef __linux__
TEST(Accept, FailuresAreSortedByWhatFollows) {
  using platform::AcceptOutcome;
  platform::init_process();
  auto l = platform::listen_tcp4(loopback, 0);
  ASSERT_FALSE(l.error);
  platform::Socket client = connect_loopback(platform::local_port(l.socket));
  ASSERT_TRUE(client.valid());
  const struct {
    int code;
    AcceptOutcome outcome;
  } cases[] = {
      // The connection died in the queue, or its own network error came with it.
      {ECONNABORTED, AcceptOutcome::peer_gone},
      {EPROTO, AcceptOutcome::peer_gone},
      {ENETDOWN, AcceptOutcome::peer_gone},
      {ENOPROTOOPT, AcceptOutcome::peer_gone},
      {EHOSTDOWN, AcceptOutcome::peer_gone},
      {ENONET, AcceptOutcome::peer_gone},
      {EHOSTUNREACH, AcceptOutcome::peer_gone},
      {ENETUNREACH, AcceptOutcome::peer_gone},
      // Out of descriptors or memory for now.
      {EMFILE, AcceptOutcome::temporary},
      {ENFILE, AcceptOutcome::temporary},
      {ENOBUFS, AcceptOutcome::temporary},
      {ENOMEM, AcceptOutcome::temporary},
      // The listener itself is broken.
      {EBADF, AcceptOutcome::fatal},
      {EINVAL, AcceptOutcome::fatal},
      {ENOTSOCK, AcceptOutcome::fatal},
      // Interrupted: accepted again, and the queued connection comes.
      {EINTR, AcceptOutcome::accepted},
  };
  for (const auto& k : cases) {
    next_accept_error = k.code;
    const platform::AcceptResult r = platform::accept_connection(l.socket);
    next_accept_error = 0;
    EXPECT_EQ(r.outcome, k.outcome) << std::strerror(k.code);
    if (k.outcome == AcceptOutcome::accepted) {
      EXPECT_TRUE(r.socket.valid());
      EXPECT_EQ(r.peer_address, "127.0.0.1:" + std::to_string(platform::local_port(client)));
      continue;
    }
    EXPECT_EQ(r.error.value(), k.code) << std::strerror(k.code);
    EXPECT_FALSE(r.socket.valid());
    EXPECT_STREQ(r.failed_call, k.outcome == AcceptOutcome::fatal ? "accept" : "") << std::strerror(k.code);
  }
}
#endif

TEST(Listener, SecondLiveListenerOnThePortFailsAtBind) {
  platform::init_process();
  auto first = platform::listen_tcp4(loopback, 0);
  ASSERT_FALSE(first.error);
  auto second = platform::listen_tcp4(loopback, platform::local_port(first.socket));
  EXPECT_TRUE(second.error);
  EXPECT_STREQ(second.failed_call, "bind");
  EXPECT_FALSE(second.socket.valid());
}

TEST(Socket, MoveAndCloseOwnership) {
  platform::init_process();
  auto l = platform::listen_tcp4(loopback, 0);
  ASSERT_TRUE(l.socket.valid());
  platform::Socket moved = std::move(l.socket);
  EXPECT_FALSE(l.socket.valid());
  EXPECT_TRUE(moved.valid());
  EXPECT_FALSE(moved.close());
  EXPECT_FALSE(moved.valid());
  EXPECT_FALSE(moved.close());
}

TEST(SocketStream, ReadAvailableNeverWaits) {
  Connected c;
  char buf[16];
  auto none = c.server->read_available(buf, sizeof buf);
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.bytes, 0u);
  ASSERT_FALSE(c.client->write("abc").error);
  std::string got;
  for (int i = 0; i < 200 && got.size() < 3; ++i) {
    auto r = c.server->read_available(buf, sizeof buf);
    ASSERT_FALSE(r.error);
    got.append(buf, r.bytes);
    if (got.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(got, "abc");
}

}  // namespace
