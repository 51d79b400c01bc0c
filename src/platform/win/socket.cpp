/*
 * Windows side of the TCP socket layer: listening, accepting through overlapped AcceptEx,
 * connection options and a Stream over an accepted socket. accept_connection prepares a socket,
 * waits for AcceptEx on a per-thread event, updates the accept context and reads both addresses,
 * sorting failures into peer_gone, temporary or fatal. SocketStream takes the handle, guards each
 * call through its shared-handle base, and turns a per-write limit into SO_SNDTIMEO values
 * refreshed before each send.
 */
#include "platform/socket.h"

#include <winsock2.h>

#include "platform/detail/shared_handle.h"
#include "platform/detail/write_deadline.h"
// After winsock2.h:
#include <mstcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <atomic>
#include <mutex>

namespace platform {

std::error_code Socket::close() noexcept {
  if (!valid()) return {};
  // release() empties the Socket before closesocket runs, so it is empty even when closing fails.
  const int rc = ::closesocket(static_cast<SOCKET>(release()));
  return rc == 0 ? std::error_code{} : last_socket_error();
}

namespace {

SOCKET raw(const Socket& s) { return static_cast<SOCKET>(s.native()); }

std::string address_text(const sockaddr_in& sa) {
  const auto* b = reinterpret_cast<const unsigned char*>(&sa.sin_addr);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string(b[i]);
  }
  out += ':';
  out += std::to_string(ntohs(sa.sin_port));
  return out;
}

}  // namespace

ListenResult listen_tcp4(std::uint32_t addr, std::uint16_t port) {
  ListenResult r;
  // No address-sharing option: a second listener on the port must fail.
  r.socket = Socket(static_cast<native_socket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!r.socket.valid()) {
    r.failed_call = "socket";
    r.error = last_socket_error();
    return r;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The caller gives address and port in host order; both are converted here.
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  if (::bind(raw(r.socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    r.failed_call = "bind";
  } else if (::listen(raw(r.socket), SOMAXCONN) != 0) {
    r.failed_call = "listen";
  } else {
    return r;
  }
  // The error is read before closing, which could replace the last socket error.
  r.error = last_socket_error();
  r.socket.close();
  return r;
}

std::uint16_t local_port(const Socket& s) noexcept {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(raw(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

namespace {

constexpr DWORD address_room = sizeof(sockaddr_in) + 16;  // what AcceptEx asks for

// AcceptEx of the provider behind the listener; looked up once.
LPFN_ACCEPTEX accept_ex(SOCKET listener, int& error) {
  // Concurrent first calls may each look it up and store; later calls take the cached pointer
  // without WSAIoctl.
  static std::atomic<LPFN_ACCEPTEX> cached{nullptr};
  LPFN_ACCEPTEX fn = cached.load(std::memory_order_acquire);
  if (fn != nullptr) return fn;
  GUID id = WSAID_ACCEPTEX;
  DWORD bytes = 0;
  if (WSAIoctl(listener, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &fn, sizeof fn, &bytes, nullptr,
               nullptr) != 0) {
    error = WSAGetLastError();
    return nullptr;
  }
  cached.store(fn, std::memory_order_release);
  return fn;
}

// One event per accepting thread, reused for every accept.
HANDLE accept_event() {
  // Created on each thread's first accept; a manual-reset event stays signalled after completion,
  // hence the ResetEvent before each use.
  thread_local HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

AcceptResult fatal(const char* call, int code) {
  AcceptResult r;
  r.outcome = AcceptOutcome::fatal;
  r.failed_call = call;
  r.error = os_error(code);
  return r;
}

}  // namespace

AcceptResult accept_connection(Socket& listener) {
  const SOCKET l = raw(listener);
  // AcceptEx needs an unconnected socket made beforehand; on any early return it closes with s.
  Socket s(static_cast<native_socket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!s.valid()) return fatal("socket", WSAGetLastError());

  int error = 0;
  const LPFN_ACCEPTEX accept = accept_ex(l, error);
  if (accept == nullptr) return fatal("acceptex", error);
  const HANDLE event = accept_event();
  if (event == nullptr) return fatal("acceptex", static_cast<int>(GetLastError()));

  // Room for the local and remote address; with a receive length of 0 AcceptEx completes as soon
  // as a connection arrives, without waiting for data.
  char addresses[2 * address_room];
  OVERLAPPED ov{};
  ResetEvent(event);
  ov.hEvent = event;
  DWORD bytes = 0;
  if (!accept(l, raw(s), addresses, 0, address_room, address_room, &bytes, &ov)) {
    error = WSAGetLastError();
    if (error == ERROR_IO_PENDING) {
      WaitForSingleObject(event, INFINITE);
      DWORD flags = 0;
      // The event has fired, so the result is read without waiting; error becomes 0 on success.
      error = WSAGetOverlappedResult(l, &ov, &bytes, FALSE, &flags) ? 0 : WSAGetLastError();
    }
    // WSAENOTCONN: the peer reset its connection before the accept
    // completed; it has left like the other two, and must not end the server.
    if (error == ERROR_NETNAME_DELETED || error == WSAECONNRESET || error == WSAENOTCONN) {
      AcceptResult r;
      r.outcome = AcceptOutcome::peer_gone;
      r.error = os_error(error);
      return r;  // the prepared socket closes with s
    }
    if (error != 0) return fatal("acceptex", error);
  }

  // Reached after a synchronous or a completed accept; SO_UPDATE_ACCEPT_CONTEXT gives the new
  // socket the listener's context, which getpeername, getsockname and shutdown on it need.
  if (::setsockopt(raw(s), SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&l),
                   sizeof l) != 0) {
    return fatal("setsockopt", WSAGetLastError());
  }

  // Setting the connection up: both addresses must be readable.
  sockaddr_in peer{}, local{};
  int peer_len = sizeof peer, local_len = sizeof local;
  if (::getpeername(raw(s), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
      ::getsockname(raw(s), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
    error = WSAGetLastError();
    AcceptResult r;
    r.error = os_error(error);
    // A reset or abort here is retried after a back-off rather than ending the server.
    if (error == WSAECONNRESET || error == WSAECONNABORTED) {
      r.outcome = AcceptOutcome::temporary;
    } else if (error == WSAENOTCONN) {
      r.outcome = AcceptOutcome::peer_gone;  // reset already: nothing to set up
    } else {
      r.outcome = AcceptOutcome::fatal;
    }
    return r;
  }

  AcceptResult r;
  r.outcome = AcceptOutcome::accepted;
  r.socket = std::move(s);
  // local is not used past the check above; only the peer's text is kept.
  r.peer_address = address_text(peer);
  return r;
}

void apply_connection_options(Socket& s) noexcept {
  const SOCKET fd = raw(s);
  const BOOL on = TRUE;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  // On, then 15000 ms idle before the first probe and 15000 ms between probes; the results of all
  // three calls are ignored.
  tcp_keepalive values{1, 15000, 15000};
  DWORD bytes = 0;
  WSAIoctl(fd, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &bytes, nullptr, nullptr);
}

namespace {

// Each recv and send is capped so its length fits in an int; writes loop over the rest, reads just
// return fewer bytes.
constexpr std::size_t max_io = 0x40000000;  // Winsock counts in int

class SocketStream final : public Stream, private detail::SharedHandle {
 public:
  // The stream owns the handle from here; a peer address is looked up only when none was passed,
  // and only an IPv4 one gives text.
  SocketStream(Socket s, std::string peer) : s_(static_cast<SOCKET>(s.release())), peer_(std::move(peer)) {
    if (!peer_.empty()) return;
    sockaddr_in sa{};
    int len = sizeof sa;
    if (::getpeername(s_, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET) {
      peer_ = address_text(sa);
    }
  }
  ~SocketStream() override { close(); }

  IoResult read_some(char* buffer, std::size_t size) override {
    Use use(*this);
    // When the Use guard tests false the call fails with WSAENOTSOCK and the socket is not
    // touched.
    if (!use) return {0, os_error(WSAENOTSOCK)};
    const int n = ::recv(s_, buffer, static_cast<int>(size < max_io ? size : max_io), 0);
    if (n == SOCKET_ERROR) return {0, last_socket_error()};
    // recv returning 0 is the peer's orderly close, reported as the end of the stream.
    return {static_cast<std::size_t>(n), {}};
  }

  IoResult read_available(char* buffer, std::size_t size) override {
    Use use(*this);
    if (!use) return {0, os_error(WSAENOTSOCK)};
    u_long waiting = 0;
    if (::ioctlsocket(s_, FIONREAD, &waiting) != 0) return {0, last_socket_error()};
    if (waiting == 0 || size == 0) return {};
    // Asking for no more than FIONREAD reports keeps recv from blocking.
    const std::size_t want = waiting < size ? waiting : size;
    const int n = ::recv(s_, buffer, static_cast<int>(want < max_io ? want : max_io), 0);
    if (n == SOCKET_ERROR) return {0, last_socket_error()};
    return {static_cast<std::size_t>(n), {}};
  }

  IoResult write(std::string_view data) override {
    Use use(*this);
    if (!use) return {0, os_error(WSAENOTSOCK)};
    detail::WriteDeadline deadline(timeout_);
    std::size_t done = 0;
    // send may take fewer bytes than offered, so the loop resumes at done; on failure done tells
    // how much got out.
    while (done < data.size()) {
      if (auto e = before_send(deadline)) return {done, e};
      const std::size_t left = data.size() - done;
      const int n = ::send(s_, data.data() + done, static_cast<int>(left < max_io ? left : max_io), 0);
      if (n == SOCKET_ERROR) return {done, last_socket_error()};
      done += static_cast<std::size_t>(n);
    }
    return {done, {}};
  }

  IoResult write2(std::string_view a, std::string_view b) override {
    Use use(*this);
    if (!use) return {0, os_error(WSAENOTSOCK)};
    const std::size_t total = a.size() + b.size();
    detail::WriteDeadline deadline(timeout_);
    std::size_t done = 0;
    while (done < total) {
      if (auto e = before_send(deadline)) return {done, e};
      WSABUF bufs[2];
      DWORD count = 0;
      auto add = [&](const char* p, std::size_t n) {
        bufs[count++] = {static_cast<ULONG>(n < max_io ? n : max_io), const_cast<char*>(p)};
      };
      if (done < a.size()) {
        add(a.data() + done, a.size() - done);
        // b is joined only when the rest of a went in uncapped, else its bytes would follow a gap
        // in a. With a of 10 and b of 5 bytes and 12 sent, done is 12 and the next round sends b
        // from offset 2.
        if (!b.empty() && a.size() - done < max_io) add(b.data(), b.size());
      } else {
        const std::size_t off = done - a.size();
        add(b.data() + off, b.size() - off);
      }
      DWORD sent = 0;
      if (WSASend(s_, bufs, count, &sent, 0, nullptr, nullptr) == SOCKET_ERROR)
        return {done, last_socket_error()};
      done += sent;
    }
    return {done, {}};
  }

  std::error_code set_write_timeout(std::chrono::milliseconds timeout) override {
    Use use(*this);
    if (!use) return os_error(WSAENOTSOCK);
    // A negative limit counts as none; zero clears SO_SNDTIMEO at once, a positive limit sets it
    // to the whole limit.
    timeout_ = timeout.count() < 0 ? std::chrono::microseconds(0) : timeout;
    return put_send_limit(timeout_);
  }

  std::error_code shutdown_write() override {
    Use use(*this);
    if (!use) return os_error(WSAENOTSOCK);
    if (::shutdown(s_, SD_SEND) != 0) return last_socket_error();
    return {};
  }

  std::error_code close() override { return close_shared(); }

  std::string_view peer_address() const override { return peer_; }

 private:
  void shutdown_handle(bool busy) noexcept override {
    ::shutdown(s_, SD_BOTH);
    // These private overrides are reached only through the shared-handle base; when busy,
    // cancelling pending I/O lets a recv or send blocked on the socket return.
    if (busy) CancelIoEx(reinterpret_cast<HANDLE>(s_), nullptr);
  }

  std::error_code close_handle() noexcept override {
    const SOCKET s = s_;
    // s_ is cleared before closing, so a second call finds INVALID_SOCKET and returns no error.
    s_ = INVALID_SOCKET;
    if (s == INVALID_SOCKET || ::closesocket(s) == 0) return {};
    return last_socket_error();
  }

  // Sets SO_SNDTIMEO (zero: none) unless the socket has it already. The
  // option counts whole milliseconds, so a limit is rounded up.
  std::error_code put_send_limit(std::chrono::microseconds limit) noexcept {
    // Rounding up keeps a small positive remainder from becoming 0, which would mean no limit:
    // 1500 µs becomes 2 ms, 1 µs becomes 1 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    const DWORD value = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
    // socket_limit_ms_ mirrors the option, so an unchanged value skips the setsockopt.
    if (value == socket_limit_ms_) return {};
    if (::setsockopt(s_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
      return last_socket_error();
    }
    socket_limit_ms_ = value;
    return {};
  }

  // A timed write gives each send what is left of its limit; an untimed one
  // makes no call here.
  std::error_code before_send(detail::WriteDeadline& deadline) noexcept {
    if (!deadline.timed()) return {};
    const std::chrono::microseconds left = deadline.next();
    // A spent deadline fails the write with WSAETIMEDOUT before another send.
    if (left.count() <= 0) return os_error(WSAETIMEDOUT);
    return put_send_limit(left);
  }

  SOCKET s_;
  std::string peer_;
  std::chrono::microseconds timeout_{0};  // the limit of each write
  DWORD socket_limit_ms_ = 0;             // SO_SNDTIMEO now; a new socket has none
};

}  // namespace

std::unique_ptr<Stream> make_socket_stream(Socket s, std::string peer_address) {
  return std::make_unique<SocketStream>(std::move(s), std::move(peer_address));
}

}  // namespace platform
