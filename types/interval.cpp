/*
 * Turns an interval's text, such as "1 day -02:30:00.5", into signed 64-bit microseconds, or into
 * a fault with a zero value. intervalMicroseconds walks the words from left to right, passes a
 * word with a colon to clockMicroseconds and reads any other word as a number whose unit is the
 * next word. The sum is kept in 128 bits and checked against the 64-bit range once, at the end.
 */
#include "types/interval.h"

#include <charconv>
#include <optional>

namespace qb {

namespace {

std::optional<int64_t> wholeNumber(std::string_view digits) {
  // from_chars reads a minus sign but no plus, so a plus is dropped first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

constexpr int kFractionDigits = 6;
constexpr __int128 kMicrosPerDay = __int128{86400} * 1000000;

// "[+-]H:MM:SS[.ffffff]" as signed microseconds.
std::optional<__int128> clockMicroseconds(std::string_view clock) {
  const bool negative = clock.starts_with('-');
  if (negative || clock.starts_with('+')) clock.remove_prefix(1);
  const size_t first = clock.find(':'), second = clock.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  std::string_view seconds = clock.substr(second + 1), fraction;
  if (const size_t point = seconds.find('.'); point != std::string_view::npos) {
    fraction = seconds.substr(point + 1);
    seconds = seconds.substr(0, point);
    if (fraction.empty() || fraction.size() > kFractionDigits) return std::nullopt;
  }
  const auto h = wholeNumber(clock.substr(0, first)), m = wholeNumber(clock.substr(first + 1, second - first - 1)),
             s = wholeNumber(seconds);
  const auto f = fraction.empty() ? std::optional<int64_t>(0) : wholeNumber(fraction);
  // The sign in front covers the whole clock, so "1:-02:03" is refused.
  if (!h || !m || !s || !f || *h < 0 || *m < 0 || *s < 0 || *f < 0) return std::nullopt;
  __int128 part = *f;
  // Scales by the digits written: ".5" is read as 5 and becomes 500000, while ".000001" stays 1.
  for (size_t i = fraction.size(); i < kFractionDigits; ++i) part *= 10;
  const __int128 micros = ((__int128{*h} * 60 + *m) * 60 + *s) * 1000000 + part;
  return negative ? -micros : micros;
}

}  // namespace

IntervalMicroseconds intervalMicroseconds(std::string_view text) {
  using Fault = IntervalMicroseconds::Fault;
  __int128 micros = 0;
  bool any = false;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    any = true;
    if (word.find(':') != std::string_view::npos) {
      const std::optional<__int128> clock = clockMicroseconds(word);
      if (!clock) return {0, Fault::Malformed};
      micros += *clock;
      continue;
    }
    const size_t unitEnd = rest.find(' ');
    const std::string_view unit = rest.substr(0, unitEnd);
    rest = unitEnd == std::string_view::npos ? std::string_view() : rest.substr(unitEnd + 1);
    const std::optional<int64_t> n = wholeNumber(word);
    if (!n) return {0, Fault::Malformed};
    // Each part keeps its own sign: "1 day -02:30:00.5" adds 86400000000 and -9000500000, giving
    // 77399500000. Months and years have no fixed length, so even "0 mons" ends in Fault::Months.
    if (unit == "day" || unit == "days") micros += *n * kMicrosPerDay;
    else if (unit == "year" || unit == "years" || unit == "mon" || unit == "mons") return {0, Fault::Months};
    else return {0, Fault::Malformed};
  }
  if (!any) return {0, Fault::Malformed};
  if (micros > INT64_MAX || micros < INT64_MIN) return {0, Fault::OutOfRange};
  return {static_cast<int64_t>(micros), Fault::None};
}

}  // namespace qb
