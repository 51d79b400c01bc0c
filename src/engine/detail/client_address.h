#pragma once
// The client address of the request-log line.

#include <string>
#include <string_view>

namespace engine::detail {

// The host part of "host:port" / "[v6]:port" as a canonical IP address:
// dotted IPv4 (IPv4-mapped IPv6 too), shortest IPv6. Empty when the text
// does not split or the host is not an IP address.
std::string client_address(std::string_view remote_addr);

}  // namespace engine::detail
