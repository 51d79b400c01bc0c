/*
 * Formats a request latency for the log in the largest unit that fits: nanoseconds, microseconds,
 * milliseconds, or hours, minutes and seconds. append_fraction writes the scaled value with
 * trailing zeros dropped.
 */
#include "engine/detail/latency.h"

#include <cstdint>

namespace engine::detail {

namespace {

// Appends v / 10^prec with up to prec decimals, trailing zeros dropped.
void append_fraction(std::string& out, std::uint64_t v, int prec) {
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  // Example v = 15600 with prec 3: this writes 15, and the fraction 600 gives digits "600",
  // trimmed to "6", so the result is "15.6".
  out += std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string digits(static_cast<std::size_t>(prec), '0');
  for (int i = prec - 1; i >= 0; --i, frac /= 10)
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

}  // namespace

std::string latency_text(std::chrono::nanoseconds latency) {
  std::int64_t d = latency.count();
  constexpr std::int64_t second = 1'000'000'000;
  // Only positive latencies over a minute lose their sub-second part.
  if (d > 60 * second) d -= d % second;
  const bool negative = d < 0;
  // Magnitude as unsigned, so the most negative value is safe too.
  const std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  std::string out;
  if (negative) out += '-';
  if (u == 0) return "0s";
  if (u < 1'000) {
    out += std::to_string(u);
    out += "ns";
  } else if (u < 1'000'000) {
    append_fraction(out, u, 3);
    out += "\u00b5s";
  } else if (u < 1'000'000'000) {
    append_fraction(out, u, 6);
    out += "ms";
  } else {
    const std::uint64_t whole = u / second;
    const std::uint64_t hours = whole / 3600;
    const std::uint64_t minutes = whole / 60 % 60;
    if (hours > 0) {
      out += std::to_string(hours);
      out += 'h';
    }
    if (hours > 0 || minutes > 0) {
      out += std::to_string(minutes);
      out += 'm';
    }
    // A latency of 123.5 s is first cut to 123 s, which gives minutes 2 and a remainder of 3 s,
    // hence "2m3s". A zero minute count is still written whenever hours are.
    append_fraction(out, u % (60 * static_cast<std::uint64_t>(second)), 9);
    out += 's';
  }
  return out;
}

}  // namespace engine::detail
