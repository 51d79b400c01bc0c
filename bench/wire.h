#pragma once
// The load client's side of the wire: blocking loopback sockets, the
// upgrade request, masked frames out and unmasked frames in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// The key every client sends, and the accept value that belongs to it
// (RFC 6455, section 1.3). The baseline answers with this fixed value.
inline constexpr std::string_view client_key = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr std::string_view expected_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// A connected TCP socket to 127.0.0.1:port with TCP_NODELAY; -1 on failure.
int connect_loopback(std::uint16_t port);

// Writes all bytes; false on failure.
bool write_all(int fd, std::string_view data);

// A client connection: the socket and a read buffer over it.
class Client {
 public:
  Client() = default;
  explicit Client(int fd) : fd_(fd) {}
  Client(Client&& o) noexcept;
  Client& operator=(Client&& o) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { close(); }

  // Connects and upgrades. Blocks until the 101 answer is in; false when the
  // connection or the upgrade fails.
  bool open(std::uint16_t port);

  // Sends the request message and waits for one whole reply frame. Gives the
  // reply's payload length, or -1 on failure.
  long exchange();

  // Shuts the sending side and waits until the server closes; false when
  // the server sends anything but the end of the stream.
  bool finish();

  void close();
  int fd() const { return fd_; }

 private:
  bool fill(std::size_t want);  // until at least want bytes are buffered
  int fd_ = -1;
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
};

// The text frame every exchange sends: "getMac", masked.
std::string_view request_frame();

}  // namespace bench
