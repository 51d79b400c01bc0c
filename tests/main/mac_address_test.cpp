#include "main/mac_address.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
