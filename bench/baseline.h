#pragma once
// The baseline: the bare job of the service with nothing else, to measure
// the service against on the same machine in the same run.

#include <cstdint>
#include <string>

namespace bench {

// One rtnetlink RTM_GETLINK dump on a fresh socket; appends the MAC list
// (hex pairs joined by ":", entries by ",") to list. False when the dump
// fails.
bool dump_mac_list(std::string& list);

// Serves 127.0.0.1:port with one thread per connection: reads the request
// head, writes a fixed 101 answer, then per message: bare frame parsing, one
// dump, the message line on standard output, the reply in one write. Blocks
// for ever; returns only when the listener cannot be opened.
int run_baseline_server(std::uint16_t port);

}  // namespace bench
