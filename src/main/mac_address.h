#pragma once
// The MAC list: every adapter's hardware address, in the system's order.

#include <cstdint>
#include <span>
#include <string>

// Appends one entry: lowercase hex pairs joined by ":"; an empty address adds
// nothing. A "," goes in front when the list already holds an entry.
void append_mac_entry(std::string& list, std::span<const std::uint8_t> address);

// Lists the adapters afresh and returns the MAC list. A failed listing writes
// the listing failure line to standard output and gives the empty list.
std::string getMacAddress();
