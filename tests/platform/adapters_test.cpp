#include "platform/adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/error.h"

namespace {

struct Collect final : platform::AdapterVisitor {
  std::vector<std::vector<std::uint8_t>> addresses;
  int restarts = 0;
  void adapter(std::span<const std::uint8_t> a) override { addresses.emplace_back(a.begin(), a.end()); }
  void restart() override {
    addresses.clear();
    ++restarts;
  }
};

TEST(Adapters, ListingSucceedsAndIsAskedAfreshEachTime) {
  Collect first, second;
  auto e1 = platform::list_adapters(first);
  ASSERT_FALSE(e1) << e1->text();
  auto e2 = platform::list_adapters(second);
  ASSERT_FALSE(e2) << e2->text();
  EXPECT_EQ(first.addresses, second.addresses);
#ifdef __linux__
  // The loopback link reports six zero bytes.
  const std::vector<std::uint8_t> zeros(6, 0);
  EXPECT_NE(std::find(first.addresses.begin(), first.addresses.end(), zeros), first.addresses.end());
#endif
}

#ifdef __linux__
// A reply longer than the first buffer (every link message is larger than
// 64 bytes) makes the listing start over with room for it; the visitor is
// told, so no adapter is listed twice.
TEST(Adapters, ReplyLongerThanTheBufferStartsOverWithoutDuplicates) {
  Collect normal, cramped;
  ASSERT_FALSE(platform::list_adapters(normal));
  alignas(8) unsigned char small[64];
  auto e = platform::detail::list_adapters_through(small, sizeof small, cramped);
  ASSERT_FALSE(e) << e->text();
  EXPECT_EQ(cramped.restarts, 1);
  EXPECT_EQ(cramped.addresses, normal.addresses);
}
#endif

TEST(Adapters, ErrorTextNamesTheCallAndTheSystemMessage) {
  const platform::AdapterListError e{"getadaptersaddresses", platform::os_error(111)};
  EXPECT_EQ(e.text(), "route ip+net: getadaptersaddresses: " + platform::system_message(111));
}

}  // namespace
