#include "main/mac_address.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/console_capture.h"

#ifdef __linux__
#include <cerrno>

#include "platform/error.h"
#include "support/descriptor_limit.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string format(const std::vector<Bytes>& adapters) {
  std::string list;
  for (const auto& a : adapters) append_mac_entry(list, a);
  return list;
}

TEST(MacList, FormatsEntriesInListingOrder) {
  struct Case {
    std::vector<Bytes> adapters;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{{}}, ""},
      {{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {}, {0, 0, 0, 0, 0, 0, 0, 0xe0}},
       "00:1a:2b:3c:4d:5e,00:00:00:00:00:00:00:e0"},
      {{{0, 0, 0, 0, 0, 0}}, "00:00:00:00:00:00"},
      {{{0xAB}}, "ab"},
      {{{}, {0x01, 0x02}, {}, {}, {0xff, 0xfe}, {}}, "01:02,ff:fe"},
      {{{0x0a, 0xbc}, {0x0a, 0xbc}}, "0a:bc,0a:bc"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.adapters), c.expected);
}

TEST(MacList, EntryLengthIsThreeTimesBytesMinusOne) {
  for (std::size_t k = 1; k <= 20; ++k) {
    std::string list;
    append_mac_entry(list, Bytes(k, 0x5a));
    EXPECT_EQ(list.size(), 3 * k - 1);
  }
}

#ifdef __linux__
// No descriptor left for the listing's netlink socket: the listing fails, and
// its line goes to standard output.
TEST(MacList, FailedListingWritesItsLineToStandardOutput) {
  // One listing with descriptors to spare first: UndefinedBehaviorSanitizer's
  // first check of an object's type takes descriptors of its own.
  getMacAddress();
  test::ConsoleCapture console;
  std::string list;
  {
    const test::NoFreeDescriptors none;
    ASSERT_TRUE(none.active());
    list = getMacAddress();
  }
  console.finish();
  EXPECT_EQ(list, "");
  EXPECT_EQ(console.out(),
            "获取失败, 失败原因:route ip+net: socket: " + platform::system_message(EMFILE) + "\n");
  EXPECT_EQ(console.err(), "");
}
#endif

}  // namespace
