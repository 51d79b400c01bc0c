/*
 * Builds the MAC list by letting platform::list_adapters visit every adapter and appending each
 * address as one entry.
 */
#include "main/mac_address.h"

#include "platform/adapters.h"
#include "platform/console.h"
#include "platform/hex.h"

void append_mac_entry(std::string& list, std::span<const std::uint8_t> address) {
  if (address.empty()) return;
  if (!list.empty()) list += ',';
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i != 0) list += ':';
    // The high nibble comes first, then the low one: the bytes 0x0a and 0xff give "0a:ff".
    list += platform::hex_digit(address[i] >> 4);
    list += platform::hex_digit(address[i]);
  }
}

namespace {

class MacListBuilder final : public platform::AdapterVisitor {
 public:
  std::string list;
  void adapter(std::span<const std::uint8_t> address) override { append_mac_entry(list, address); }
  // Without this, a restarted listing would repeat the adapters already appended.
  void restart() override { list.clear(); }
};

}  // namespace

std::string getMacAddress() {
  MacListBuilder builder;
  builder.list.reserve(128);
  if (auto failure = platform::list_adapters(builder)) {
    std::string line = "获取失败, 失败原因:";
    line += failure->text();
    line += '\n';
    platform::console_write(platform::StreamId::out, line);
    // Adapters appended before the failure are dropped along with the builder.
    return {};
  }
  return std::move(builder.list);
}
