#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/adapters.h"
#include "platform/error.h"

namespace platform {
namespace {

// Dump datagrams are sized to the reader's buffer, and hold at least one
// whole link message. 8 KiB holds several links and keeps a connection
// thread's stack shallow: glibc gives back every stack page more than 16 KiB
// below a thread's entry when the thread ends, and a deeper buffer made each
// connection pay a TLB shoot-down on all CPUs plus fresh page faults for the
// next thread on that stack.
constexpr std::size_t receive_buffer_size = 8 * 1024;
// Room for the rare link message that does not fit: at least the kernel's
// largest dump datagram.
constexpr std::size_t large_buffer_size = 32 * 1024;
constexpr int max_dumps = 4;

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

// One RTM_GETLINK dump on a fresh socket, one recvmsg per datagram. A
// datagram longer than the buffer is cut by the kernel; then needed is set
// to its length and the dump is abandoned (the caller starts over).
std::optional<AdapterListError> dump(unsigned char* buffer, std::size_t size, AdapterVisitor& visitor,
                                     std::size_t& needed) {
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

  for (bool done = false; !done;) {
    sockaddr_nl from{};
    iovec iov{buffer, size};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // MSG_TRUNC: the datagram's whole length comes back even when it is cut.
    const ssize_t length = ::recvmsg(sock.fd(), &msg, MSG_TRUNC);
    if (length < 0) {
      if (errno == EINTR) continue;
      return fail("recvmsg", errno);
    }
    if (length == 0) return fail(dump_call, EPROTO);
    if (from.nl_pid != 0) continue;  // only the kernel answers a dump
    if (static_cast<std::size_t>(length) > size) {
      needed = static_cast<std::size_t>(length);
      return std::nullopt;
    }
    if (auto failure = visit_datagram(buffer, static_cast<std::size_t>(length), seq, visitor, done))
      return failure;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<AdapterListError> list_adapters_through(unsigned char* buffer, std::size_t size,
                                                      AdapterVisitor& visitor) {
  std::size_t needed = 0;
  auto failure = dump(buffer, size, visitor, needed);
  std::unique_ptr<unsigned char[]> large;
  for (int attempt = 1; !failure && needed != 0; ++attempt) {
    if (attempt == max_dumps) return fail(dump_call, EMSGSIZE);
    visitor.restart();
    const std::size_t large_size = std::max(needed, large_buffer_size);
    large.reset(new unsigned char[large_size]);
    needed = 0;
    failure = dump(large.get(), large_size, visitor, needed);
  }
  return failure;
}

}  // namespace detail

std::optional<AdapterListError> list_adapters(AdapterVisitor& visitor) {
  alignas(nlmsghdr) unsigned char buffer[receive_buffer_size];
  return detail::list_adapters_through(buffer, sizeof buffer, visitor);
}

}  // namespace platform
