#pragma once
// The operating system's list of network adapters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace platform {

// Receives the adapters one by one, in the system's order.
class AdapterVisitor {
 public:
  // Called once per adapter with its hardware address, exactly as the system
  // reports it (empty when it has none).
  virtual void adapter(std::span<const std::uint8_t> hardware_address) = 0;

  // The listing starts over: forget every adapter visited so far. Rare (a
  // reply that did not fit the listing's buffer); never on Windows.
  virtual void restart() = 0;

 protected:
  ~AdapterVisitor() = default;
};

struct AdapterListError {
  const char* call = "";  // the failed system call, e.g. "getadaptersaddresses"
  std::error_code code;
  // "route ip+net: <call>: <system message>"
  std::string text() const;
};

// Asks the system afresh for every adapter, whatever its state or type
// (Windows: GetAdaptersAddresses; Linux: one rtnetlink RTM_GETLINK dump), and
// visits each. Blocks for the system call only. On failure the adapters
// visited so far may be part of the listing; callers drop them. On Windows a
// missing iphlpapi.dll or GetAdaptersAddresses throws std::runtime_error.
std::optional<AdapterListError> list_adapters(AdapterVisitor& visitor);

#ifdef __linux__
namespace detail {
// list_adapters with the given first receive buffer; a smaller one forces
// the start-over path in tests.
std::optional<AdapterListError> list_adapters_through(unsigned char* buffer, std::size_t size,
                                                      AdapterVisitor& visitor);
}  // namespace detail
#endif

}  // namespace platform
