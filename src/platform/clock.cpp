/*
 * Formats a LocalTime as the date-and-time text of console lines, zero-padding each field to a
 * minimum width.
 */
#include "platform/clock.h"

namespace platform {

namespace {

// A negative field (never given by to_local) prints as zeros.
void append_padded(std::string& out, int v, std::size_t width) {
  const std::string digits = std::to_string(v < 0 ? 0 : v);
  // The width is a minimum: 7 becomes "07", a year of 987 becomes "0987", and 12345 stays whole.
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

void append_date_time(std::string& out, const LocalTime& t, std::string_view between) {
  append_padded(out, t.year, 4);
  out += '/';
  append_padded(out, t.month, 2);
  out += '/';
  append_padded(out, t.day, 2);
  out += between;
  append_padded(out, t.hour, 2);
  out += ':';
  append_padded(out, t.minute, 2);
  out += ':';
  append_padded(out, t.second, 2);
}

}  // namespace platform
