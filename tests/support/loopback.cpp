/*
 * Opens a blocking IPv4 TCP client socket to the loopback address on the given port, and returns
 * an empty socket when the connect fails.
 */
#include "support/loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace test {

platform::Socket connect_loopback(std::uint16_t port) {
  platform::Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(loopback);
  sa.sin_port = htons(port);
  if (::connect(s.native(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return {};
  return s;
}

}  // namespace test
