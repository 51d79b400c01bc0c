#pragma once
// TCP sockets over BSD sockets or Winsock 2.2.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/stream.h"

namespace platform {

#ifdef _WIN32
using native_socket = std::uintptr_t;  // SOCKET
inline constexpr native_socket invalid_socket = ~native_socket{0};
#else
using native_socket = int;
inline constexpr native_socket invalid_socket = -1;
#endif

// Owns one socket handle; closes it when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(native_socket s) noexcept : s_(s) {}
  Socket(Socket&& o) noexcept : s_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const noexcept { return s_ != invalid_socket; }
  native_socket native() const noexcept { return s_; }
  native_socket release() noexcept;
  std::error_code close() noexcept;

 private:
  native_socket s_ = invalid_socket;
};

struct ListenResult {
  Socket socket;
  const char* failed_call = "";  // "socket", "bind" or "listen"
  std::error_code error;
};

// An IPv4 stream socket bound to addr:port (host byte order), listening with
// backlog SOMAXCONN. Windows sets no address-sharing option; Linux sets
// SO_REUSEADDR, which there only lets a restart bind past TIME_WAIT (a second
// listener still fails with address-in-use).
ListenResult listen_tcp4(std::uint32_t addr, std::uint16_t port);

// The port a bound socket has (the one the system chose for port 0); 0 when
// it cannot be read.
std::uint16_t local_port(const Socket& s) noexcept;

enum class AcceptOutcome {
  accepted,
  peer_gone,  // the peer left before the accept: accept again at once
  temporary,  // retry after a back-off
  fatal,      // ends the server
};

struct AcceptResult {
  AcceptOutcome outcome = AcceptOutcome::fatal;
  Socket socket;
  const char* failed_call = "";  // for fatal failures; "" when none is named
  std::error_code error;
  std::string peer_address;  // "a.b.c.d:port" of an accepted connection
};

// Blocks until a connection arrives, without a time limit.
AcceptResult accept_connection(Socket& listener);

// TCP_NODELAY, SO_KEEPALIVE, keep-alive after 15 s idle and every 15 s.
// Failures are ignored.
void apply_connection_options(Socket& s) noexcept;

// The socket as a Stream. The peer address is the one the accept gave; when
// empty it is asked of the socket once (a peer that already left then has
// none).
std::unique_ptr<Stream> make_socket_stream(Socket s, std::string peer_address = {});

}  // namespace platform
