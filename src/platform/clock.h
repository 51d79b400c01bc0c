#pragma once
// Local calendar time for log prefixes.

#include <chrono>
#include <string>
#include <string_view>

namespace platform {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The time point in the machine's local time zone.
LocalTime to_local(std::chrono::system_clock::time_point t) noexcept;

// Appends "2024/03/05" + between + "14:07:09": the year with at least four
// digits, every other field with two. The one date-and-time form of all
// console lines (the HTTP error log and the engine's request log and
// failure reports).
void append_date_time(std::string& out, const LocalTime& t, std::string_view between);

}  // namespace platform
