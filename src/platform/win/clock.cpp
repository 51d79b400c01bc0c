/*
 * Converts a system-clock instant to local calendar fields; a failed localtime_s gives a
 * value-initialised LocalTime.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

LocalTime to_local(std::chrono::system_clock::time_point t) noexcept {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (localtime_s(&tm, &seconds) != 0) return {};
  // tm counts years from 1900 and months from 0.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace platform
