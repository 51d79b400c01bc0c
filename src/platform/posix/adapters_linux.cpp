#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/adapters.h"
#include "platform/error.h"

namespace platform {
namespace {

// Large enough for every datagram of an ordinary link dump; the kernel sizes
// its dump datagrams to the reader's buffer, up to 32 KiB.
constexpr std::size_t receive_buffer_size = 32 * 1024;

// The dump's failures that the kernel reports, or a malformed reply.
constexpr const char* dump_call = "netlinkrib";

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

AdapterListError fail(const char* call, int code) { return {call, os_error(code)}; }

// Visits the links of one datagram. Sets done at the end of the dump.
std::optional<AdapterListError> visit_datagram(const unsigned char* data, std::size_t size, std::uint32_t seq,
                                               AdapterVisitor& visitor, bool& done) {
  auto* h = reinterpret_cast<const nlmsghdr*>(data);
  auto left = static_cast<unsigned int>(size);
  for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_seq != seq) continue;  // not an answer to this request
    if (h->nlmsg_type == NLMSG_DONE) {
      // A dump that failed half-way ends with the negative error code.
      if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
        int status;
        std::memcpy(&status, NLMSG_DATA(h), sizeof status);
        if (status < 0) return fail(dump_call, -status);
      }
      done = true;
      return std::nullopt;
    }
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return fail(dump_call, EBADMSG);
      nlmsgerr err;
      std::memcpy(&err, NLMSG_DATA(h), sizeof err);
      if (err.error != 0) return fail(dump_call, -err.error);
      continue;  // an acknowledgement
    }
    if (h->nlmsg_type != RTM_NEWLINK) continue;
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return fail(dump_call, EBADMSG);
    auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    std::span<const std::uint8_t> address;
    unsigned int attr_left = static_cast<unsigned int>(IFLA_PAYLOAD(h));
    for (auto* a = IFLA_RTA(info); RTA_OK(a, attr_left); a = RTA_NEXT(a, attr_left)) {
      if (a->rta_type == IFLA_ADDRESS) {
        address = {static_cast<const std::uint8_t*>(RTA_DATA(a)), static_cast<std::size_t>(RTA_PAYLOAD(a))};
        break;
      }
    }
    visitor.adapter(address);
  }
  return std::nullopt;
}

}  // namespace

std::optional<AdapterListError> list_adapters(AdapterVisitor& visitor) {
  NetlinkSocket sock;
  if (sock.fd() < 0) return fail("socket", errno);

  constexpr std::uint32_t seq = 1;
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.info.ifi_family = AF_UNSPEC;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  while (::sendto(sock.fd(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) < 0) {
    if (errno != EINTR) return fail("sendto", errno);
  }

  alignas(nlmsghdr) unsigned char buffer[receive_buffer_size];
  std::unique_ptr<unsigned char[]> large;  // only for a datagram beyond the buffer
  for (bool done = false; !done;) {
    // Peek first so that a datagram larger than the buffer is never cut: its
    // true length comes back and it is read whole into a buffer of its size.
    sockaddr_nl from{};
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t length = ::recvmsg(sock.fd(), &msg, MSG_PEEK | MSG_TRUNC);
    if (length < 0) {
      if (errno == EINTR) continue;
      return fail("recvmsg", errno);
    }
    if (length == 0) return fail(dump_call, EPROTO);
    unsigned char* data = buffer;
    const auto size = static_cast<std::size_t>(length);
    std::size_t read_size = 0;  // the peek holds the whole datagram: just drop it
    if (size > sizeof buffer) {
      large.reset(new unsigned char[size]);
      data = large.get();
      read_size = size;
    }
    ssize_t got;
    do {
      got = ::recv(sock.fd(), data, read_size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail("recvmsg", errno);
    if (from.nl_pid != 0) continue;  // only the kernel answers a dump
    if (auto failure = visit_datagram(data, size, seq, visitor, done)) return failure;
  }
  return std::nullopt;
}

}  // namespace platform
