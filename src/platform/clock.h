#pragma once
// Local calendar time for log prefixes.

#include <chrono>

namespace platform {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The time point in the machine's local time zone.
LocalTime to_local(std::chrono::system_clock::time_point t) noexcept;

}  // namespace platform
