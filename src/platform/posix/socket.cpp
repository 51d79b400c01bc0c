/*
 * Wraps POSIX IPv4 TCP sockets: a listening socket, accepts that sort failures by whether they
 * concern one peer, the whole process for a while, or the listener, and a SocketStream that turns
 * a connected descriptor into a Stream. Each stream operation first takes a Use from SharedHandle
 * and reports EBADF when it is refused. Writes are blocking sends whose time limit is SO_SNDTIMEO,
 * reset before each send from a WriteDeadline, so set_write_timeout must come before a write for
 * that write to be timed.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/detail/shared_handle.h"
#include "platform/detail/write_deadline.h"

namespace platform {

// release() hands the descriptor to close, so the Socket no longer holds it even when close fails;
// an invalid Socket closes with no error.
std::error_code Socket::close() noexcept {
  if (!valid()) return {};
  const int rc = ::close(release());
  return rc == 0 ? std::error_code{} : last_socket_error();
}

namespace {

std::string address_text(const sockaddr_in& sa) {
  char host[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host) == nullptr) return {};
  std::string out = host;
  out += ':';
  out += std::to_string(ntohs(sa.sin_port));
  return out;
}

}  // namespace

// addr and port are in host byte order and are converted here. On failure the result holds the
// failing call's name and its error, and the socket is closed. The SO_REUSEADDR result is not
// checked.
ListenResult listen_tcp4(std::uint32_t addr, std::uint16_t port) {
  ListenResult r;
  r.socket = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!r.socket.valid()) {
    r.failed_call = "socket";
    r.error = last_socket_error();
    return r;
  }
  const int on = 1;
  ::setsockopt(r.socket.native(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  if (::bind(r.socket.native(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    r.failed_call = "bind";
  } else if (::listen(r.socket.native(), SOMAXCONN) != 0) {
    r.failed_call = "listen";
  } else {
    return r;
  }
  // Read before closing the socket, which could change errno.
  r.error = last_socket_error();
  r.socket.close();
  return r;
}

// Zero when getsockname fails; after listening on port 0 this gives the port the system picked.
std::uint16_t local_port(const Socket& s) noexcept {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(s.native(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

AcceptResult accept_connection(Socket& listener) {
  AcceptResult r;
  for (;;) {
    // The peer's address comes with the accept: a peer that resets at once
    // can no longer be asked for it afterwards.
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    const int fd = ::accept4(listener.native(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd >= 0) {
      r.outcome = AcceptOutcome::accepted;
      r.socket = Socket(fd);
      // Left empty otherwise; SocketStream then asks getpeername.
      if (peer.sin_family == AF_INET) r.peer_address = address_text(peer);
      return r;
    }
    // errno is copied at once, before any call that could change it.
    const int e = errno;
    if (e == EINTR) continue;
    r.error = os_error(e);
    switch (e) {
      // The connection died in the queue; Linux also hands over the new
      // socket's pending network errors here, which concern that peer only.
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH:
        r.outcome = AcceptOutcome::peer_gone;
        break;
      // Out of descriptors or memory for now: may clear up.
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        r.outcome = AcceptOutcome::temporary;
        break;
      default:
        r.outcome = AcceptOutcome::fatal;
        r.failed_call = "accept";
        break;
    }
    return r;
  }
}

// Failures are ignored. Keepalive sends its first probe after 15 seconds idle, then one every 15
// seconds.
void apply_connection_options(Socket& s) noexcept {
  const int fd = s.native();
  const int on = 1;
  const int keepalive_seconds = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_seconds, sizeof keepalive_seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_seconds, sizeof keepalive_seconds);
}

namespace {

// A blocked send that runs past SO_SNDTIMEO reports EAGAIN; the socket is
// blocking, so that can only mean the time limit.
std::error_code send_error() noexcept {
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) return os_error(ETIMEDOUT);
  return os_error(e);
}

class SocketStream final : public Stream, private detail::SharedHandle {
 public:
  // Takes the descriptor out of the Socket. An empty peer text is filled from getpeername when
  // that succeeds for an IPv4 peer, else it stays empty.
  SocketStream(Socket s, std::string peer) : fd_(s.release()), peer_(std::move(peer)) {
    if (!peer_.empty()) return;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET) {
      peer_ = address_text(sa);
    }
  }
  ~SocketStream() override { close(); }

  IoResult read_some(char* buffer, std::size_t size) override {
    Use use(*this);
    if (!use) return {0, os_error(EBADF)};
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      // Zero bytes with no error means the peer has closed its side.
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      if (errno != EINTR) return {0, last_socket_error()};
    }
  }

  IoResult read_available(char* buffer, std::size_t size) override {
    Use use(*this);
    if (!use) return {0, os_error(EBADF)};
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      // Never blocks: with nothing waiting it returns zero bytes and no error.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      if (errno != EINTR) return {0, last_socket_error()};
    }
  }

  // Sends until every byte is gone; on failure returns the count already sent with the error.
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  IoResult write(std::string_view data) override {
    Use use(*this);
    if (!use) return {0, os_error(EBADF)};
    detail::WriteDeadline deadline(timeout_);
    std::size_t done = 0;
    while (done < data.size()) {
      if (auto e = before_send(deadline)) return {done, e};
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, send_error()};
      }
      done += static_cast<std::size_t>(n);
    }
    return {done, {}};
  }

  // Sends a then b as one stream through sendmsg, with done counted across both. With a of 10
  // bytes and b of 5: done 4 sends a from offset 4 (6 bytes) plus all of b; done 12 sends b from
  // offset 2 (3 bytes).
  IoResult write2(std::string_view a, std::string_view b) override {
    Use use(*this);
    if (!use) return {0, os_error(EBADF)};
    const std::size_t total = a.size() + b.size();
    detail::WriteDeadline deadline(timeout_);
    std::size_t done = 0;
    while (done < total) {
      if (auto e = before_send(deadline)) return {done, e};
      iovec iov[2];
      int count = 0;
      if (done < a.size()) {
        iov[count++] = {const_cast<char*>(a.data()) + done, a.size() - done};
        if (!b.empty()) iov[count++] = {const_cast<char*>(b.data()), b.size()};
      } else {
        const std::size_t off = done - a.size();
        iov[count++] = {const_cast<char*>(b.data()) + off, b.size() - off};
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, send_error()};
      }
      done += static_cast<std::size_t>(n);
    }
    return {done, {}};
  }

  std::error_code set_write_timeout(std::chrono::milliseconds timeout) override {
    Use use(*this);
    if (!use) return os_error(EBADF);
    // A negative timeout means no limit; milliseconds become microseconds here.
    timeout_ = timeout.count() < 0 ? std::chrono::microseconds(0) : timeout;
    // The socket gets the whole limit now; a timed write sets it again before each send.
    return put_send_limit(timeout_);
  }

  std::error_code shutdown_write() override {
    Use use(*this);
    if (!use) return os_error(EBADF);
    if (::shutdown(fd_, SHUT_WR) != 0) return last_socket_error();
    return {};
  }

  std::error_code close() override { return close_shared(); }

  std::string_view peer_address() const override { return peer_; }

 private:
  // Ends both directions of the connection, without closing the descriptor.
  void shutdown_handle(bool) noexcept override { ::shutdown(fd_, SHUT_RDWR); }

  std::error_code close_handle() noexcept override {
    const int fd = fd_;
    // Cleared before closing, so a second close finds -1 and returns no error.
    fd_ = -1;
    if (fd < 0 || ::close(fd) == 0) return {};
    return last_socket_error();
  }

  // Sets SO_SNDTIMEO (zero: none) unless the socket has it already.
  std::error_code put_send_limit(std::chrono::microseconds limit) noexcept {
    // Skips the system call when the socket already has this limit. 2500000 us becomes 2 s and
    // 500000 us.
    if (limit == socket_limit_) return {};
    const auto us = limit.count();
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return last_socket_error();
    socket_limit_ = limit;
    return {};
  }

  // A timed write gives each send what is left of its limit; an untimed one
  // makes no call here.
  std::error_code before_send(detail::WriteDeadline& deadline) noexcept {
    if (!deadline.timed()) return {};
    const std::chrono::microseconds left = deadline.next();
    // Once the end time has passed the write stops with ETIMEDOUT before sending again.
    if (left.count() <= 0) return os_error(ETIMEDOUT);
    return put_send_limit(left);
  }

  int fd_;
  std::string peer_;
  std::chrono::microseconds timeout_{0};       // the limit of each write
  std::chrono::microseconds socket_limit_{0};  // SO_SNDTIMEO now; a new socket has none
};

}  // namespace

// The stream takes the descriptor; an empty peer_address is looked up by the constructor.
std::unique_ptr<Stream> make_socket_stream(Socket s, std::string peer_address) {
  return std::make_unique<SocketStream>(std::move(s), std::move(peer_address));
}

}  // namespace platform
