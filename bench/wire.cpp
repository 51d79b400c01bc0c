/*
 * Implements the load client's blocking side of the wire: it connects to loopback, sends the fixed
 * upgrade request, checks the 101 head for the expected accept value, then in each exchange sends
 * the one masked "getMac" frame and reads one unmasked text reply. Client keeps a 4096-byte buffer
 * in which begin_ and end_ bound the bytes not yet consumed, and fill compacts it and reads until
 * enough bytes are there. open must succeed before exchange is called, and finish ends the
 * connection.
 */
#include "wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace bench {
namespace {

constexpr std::string_view upgrade_request =
    "GET /getMac HTTP/1.1\r\n"
    "Host: 127.0.0.1:8888\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "\r\n";

constexpr std::array<unsigned char, 4> mask_key{0x37, 0xfa, 0x21, 0x3d};

std::string make_request_frame() {
  constexpr std::string_view payload = "getMac";
  std::string frame;
  frame += static_cast<char>(0x81);
  // The payload is 6 bytes, under 126, so a single length byte with the mask bit set (0x86) is
  // enough.
  frame += static_cast<char>(0x80 | payload.size());
  for (unsigned char k : mask_key) frame += static_cast<char>(k);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask_key[i % 4]);
  return frame;
}

}  // namespace

std::string_view request_frame() {
  // Built on the first call only; the view stays valid for the rest of the program.
  static const std::string frame = make_request_frame();
  return frame;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; partial sends loop
    // over the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Client::Client(Client&& o) noexcept { *this = std::move(o); }

Client& Client::operator=(Client&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    // Only the unconsumed bytes move, to the start of this buffer.
    std::memcpy(buffer_, o.buffer_ + o.begin_, o.end_ - o.begin_);
    end_ = o.end_ - o.begin_;
    begin_ = 0;
    o.begin_ = o.end_ = 0;
  }
  return *this;
}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  begin_ = end_ = 0;
}

bool Client::fill(std::size_t want) {
  if (end_ - begin_ >= want) return true;
  // Compacting first puts all free space after end_, so the reads below can reach want.
  if (begin_ != 0) {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < want) {
    ssize_t n = ::recv(fd_, buffer_ + end_, sizeof buffer_ - end_, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed; like an error, it ends the fill.
    if (n <= 0) return false;
    end_ += static_cast<std::size_t>(n);
  }
  return true;
}

bool Client::open(std::uint16_t port) {
  close();
  fd_ = connect_loopback(port);
  if (fd_ < 0 || !write_all(fd_, upgrade_request)) return false;
  // The server sends nothing after its 101 answer until the first message,
  // so the head is all that arrives.
  for (;;) {
    std::string_view got(buffer_, end_);
    auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string_view::npos) {
      std::string_view head = got.substr(0, head_end);
      // The accept value may appear anywhere in the head; only the status line's start is checked
      // exactly.
      if (!head.starts_with("HTTP/1.1 101 ") || head.find(expected_accept) == std::string_view::npos)
        return false;
      // Bytes after the head stay buffered for the first exchange.
      begin_ = head_end + 4;
      return true;
    }
    // A head that fills the whole buffer without its blank line is refused.
    if (end_ == sizeof buffer_) return false;
    if (!fill(end_ + 1)) return false;
  }
}

long Client::exchange() {
  if (!write_all(fd_, request_frame())) return -1;
  if (!fill(2)) return -1;
  auto b0 = static_cast<unsigned char>(buffer_[begin_]);
  auto b1 = static_cast<unsigned char>(buffer_[begin_ + 1]);
  // Only a final, unmasked text frame is accepted; fragments, other opcodes or a masked reply give
  // -1.
  if (b0 != 0x81 || (b1 & 0x80) != 0) return -1;
  std::size_t header = 2;
  std::uint64_t length = b1 & 0x7f;
  if (length >= 126) {
    // 126 announces a 16-bit and 127 a 64-bit big-endian length; for example 0x7e 0x04 0x00 gives
    // 1024.
    std::size_t n = length == 126 ? 2 : 8;
    if (!fill(2 + n)) return -1;
    length = 0;
    for (std::size_t i = 0; i < n; ++i)
      length = length << 8 | static_cast<unsigned char>(buffer_[begin_ + 2 + i]);
    header += n;
  }
  begin_ += header;
  // Skip the payload through the buffer, however long it is.
  std::uint64_t left = length;
  while (left > 0) {
    // A refill happens only once the buffer is drained; fill(1) then compacts, so begin_ returns
    // to 0.
    if (begin_ == end_ && !fill(1)) return -1;
    std::size_t take = std::min<std::uint64_t>(left, end_ - begin_);
    begin_ += take;
    left -= take;
  }
  return static_cast<long>(length);
}

bool Client::finish() {
  ::shutdown(fd_, SHUT_WR);
  char c;
  ssize_t n;
  do {
    n = ::recv(fd_, &c, 1, 0);
  } while (n < 0 && errno == EINTR);
  close();
  // True only for a clean end of stream; a received byte or an error gives false.
  return n == 0;
}

}  // namespace bench
