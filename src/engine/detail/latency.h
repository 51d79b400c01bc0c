#pragma once
// The latency text of the request-log line.

#include <chrono>
#include <string>

namespace engine::detail {

// "350ns", "15.6µs", "1.2345ms", "1.5s", "2m3s", "1h0m5s"; "0s" for zero.
// Latencies over a minute are cut to whole seconds first.
std::string latency_text(std::chrono::nanoseconds latency);

}  // namespace engine::detail
