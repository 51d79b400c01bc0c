/*
 * Implements the baseline declared in baseline.h. run_baseline_server accepts loopback connections
 * and hands each socket to serve on a detached thread, which owns the socket and finally closes
 * it. serve reads through a per-connection Reader: it finds the end of the request head and sends
 * answer_101. It then loops over frames, unmasking each payload, taking a fresh listing from
 * dump_mac_list, printing the payload and listing on standard output and sending the listing back
 * as one unmasked frame. The load client also calls dump_mac_list directly to time one listing
 * alone.
 */
#include "baseline.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

namespace bench {
namespace {

// The same answer goes to every connection; serve looks at the request head only to find where it
// ends.
constexpr std::string_view answer_101 =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
    "\r\n";

// Appends one address as lowercase hex pairs joined by ':', preceded by ',' unless list is still
// empty; the bytes 0x0a 0xff give "0a:ff". A zero-length address adds nothing, not even a comma.
void append_entry(std::string& list, const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  if (n == 0) return;
  if (!list.empty()) list += ',';
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) list += ':';
    list += digits[p[i] >> 4];
    list += digits[p[i] & 15];
  }
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a departed peer into an error return instead of SIGPIPE; partial sends
    // advance p and loop until all n bytes are out.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void write_stdout(const std::string& line) {
  std::size_t off = 0;
  while (off < line.size()) {
    // Writes straight to descriptor 1, bypassing stdio buffering; the rest of the line is dropped
    // on any error other than EINTR, or on a zero-byte write.
    ssize_t w = ::write(1, line.data() + off, line.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    off += static_cast<std::size_t>(w);
  }
}

// A connection's read side: a 1024-byte buffer over the socket.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Keeps [begin_, end_) as the unread bytes. When fewer than n are buffered, the unread tail
  // moves to the front and recv fills the rest: with begin_ 1000 and end_ 1010, need(20) moves 10
  // bytes to offset 0 and reads until end_ reaches 20. Returns false on end of stream or error. An
  // n above 1024 also ends in false, because recv is then asked for zero bytes and returns 0.
  bool need(std::size_t n) {
    if (end_ - begin_ >= n) return true;
    std::memmove(buf_, buf_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < n) {
      ssize_t r = ::recv(fd_, buf_ + end_, sizeof buf_ - end_, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      end_ += static_cast<std::size_t>(r);
    }
    return true;
  }
  // i counts from the first unread byte; callers must first have had need(i + 1) succeed.
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(buf_[begin_ + i]); }
  void skip(std::size_t n) { begin_ += n; }
  // Moves up to n buffered (or freshly read) bytes out.
  std::size_t take(char* out, std::size_t n) {
    // Reads from the socket only when nothing is buffered, so one call may return fewer than n
    // bytes; 0 means end of stream or error.
    if (begin_ == end_ && !need(1)) return 0;
    std::size_t k = std::min(n, end_ - begin_);
    std::memcpy(out, buf_ + begin_, k);
    begin_ += k;
    return k;
  }
  std::string_view buffered() const { return {buf_ + begin_, end_ - begin_}; }

 private:
  int fd_;
  char buf_[1024];
  std::size_t begin_ = 0, end_ = 0;
};

void serve(int fd) {
  Reader in(fd);
  // The request head: read until the empty line; the client sends nothing
  // behind it before the answer.
  for (std::size_t want = 4;; ++want) {
    if (!in.need(want)) {
      ::close(fd);
      return;
    }
    auto got = in.buffered();
    auto pos = got.find("\r\n\r\n");
    if (pos != std::string_view::npos) {
      in.skip(pos + 4);
      break;
    }
    // A head that fills the 1024-byte buffer without its blank line ends the connection.
    if (got.size() >= 1024) {
      ::close(fd);
      return;
    }
    want = got.size();
  }
  if (!send_all(fd, answer_101.data(), answer_101.size())) {
    ::close(fd);
    return;
  }
  std::string payload, list, line, frame;
  for (;;) {
    if (!in.need(2)) break;
    // The low four bits of the first byte are the opcode. The low seven bits of the second give
    // the length, where 126 and 127 announce a 16- or 64-bit length after them. The 4-byte mask
    // key comes last, so a second byte of 0xFE means an 8-byte header: 2 + 2 + 4.
    const unsigned char b0 = in.at(0), b1 = in.at(1);
    const int opcode = b0 & 15;
    std::uint64_t length = b1 & 127;
    std::size_t header = 2;
    if (length == 126) header += 2;
    if (length == 127) header += 8;
    header += 4;
    if (!in.need(header)) break;
    if (length >= 126) {
      std::size_t n = length == 126 ? 2 : 8;
      length = 0;
      // The extended length is big-endian: bytes 0x01 0x00 after code 126 give 256.
      for (std::size_t i = 0; i < n; ++i) length = length << 8 | in.at(2 + i);
    }
    unsigned char key[4];
    for (int i = 0; i < 4; ++i) key[i] = in.at(header - 4 + static_cast<std::size_t>(i));
    in.skip(header);
    // A close opcode, a frame without the final bit or a frame without the mask bit ends the loop;
    // by then the header is already consumed.
    if (opcode == 8 || (b0 & 0x80) == 0 || (b1 & 0x80) == 0) break;
    payload.resize(length);
    for (std::size_t got = 0; got < length;) {
      std::size_t k = in.take(payload.data() + got, length - got);
      // The stream ended before the whole payload arrived; this leaves both loops at once.
      if (k == 0) goto done;
      got += k;
    }
    // Unmasks in place, XORing byte i with key byte i mod 4.
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(payload[i] ^ key[i & 3]);
    list.clear();
    dump_mac_list(list);
    line.assign(payload).append(1, ' ').append(list).append(1, '\n');
    write_stdout(line);
    frame.clear();
    // The reply keeps the request's opcode, sets the final bit and carries no mask. A listing
    // under 126 bytes uses the one-byte length; a longer one uses code 126 and two big-endian
    // bytes, so 200 bytes become 0x7E 0x00 0xC8.
    frame += static_cast<char>(0x80 | opcode);
    if (list.size() < 126) {
      frame += static_cast<char>(list.size());
    } else {
      frame += static_cast<char>(126);
      frame += static_cast<char>(list.size() >> 8);
      frame += static_cast<char>(list.size() & 255);
    }
    frame += list;
    if (!send_all(fd, frame.data(), frame.size())) break;
  }
done:
  write_stdout("获取MAC地址失败\n");
  ::close(fd);
}

}  // namespace

bool dump_mac_list(std::string& list) {
  // Opens a new rtnetlink socket on each call, so nothing carries over between listings.
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  // The zeroed address, with port id 0, sends the request to the kernel; NLM_F_DUMP asks for every
  // link.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel) >= 0;
  // Aligned like nlmsghdr, so the casts below read headers at a valid alignment.
  alignas(nlmsghdr) unsigned char buffer[8192];
  // A dump can span several datagrams, each holding several messages. Receiving stops at
  // NLMSG_DONE, at an error message, or when recv fails or returns 0.
  for (bool done = false; ok && !done;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
    auto left = static_cast<unsigned int>(n);
    for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        ok = false;
        break;
      }
      if (h->nlmsg_type != RTM_NEWLINK) continue;
      auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
      auto attr_left = static_cast<unsigned int>(IFLA_PAYLOAD(h));
      // Only the first IFLA_ADDRESS of each link is appended; a link without one adds no entry.
      for (auto* a = IFLA_RTA(info); RTA_OK(a, attr_left); a = RTA_NEXT(a, attr_left)) {
        if (a->rta_type == IFLA_ADDRESS) {
          append_entry(list, static_cast<const unsigned char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
          break;
        }
      }
    }
  }
  ::close(fd);
  return ok;
}

int run_baseline_server(std::uint16_t port) {
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) return 1;
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(ls, SOMAXCONN) < 0)
    return 1;
  for (;;) {
    int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors concern a single connection or a lack of descriptors, so the loop keeps
      // accepting; any other error ends the server with status 1.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return 1;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Detached: serve closes its own descriptor, and nothing joins the thread.
    std::thread(serve, fd).detach();
  }
}

}  // namespace bench
