#pragma once

#include <cstdint>
#include <string_view>

namespace qb {

// An interval's whole microseconds, a day counting 24 hours, as the copy's query has the source
// compute them; or why there are none.
struct IntervalMicroseconds {
  enum class Fault { None, Months, Malformed, OutOfRange };
  int64_t value = 0;
  Fault fault = Fault::None;
};

// From an interval's output text under IntervalStyle postgres: "-1 days +01:00:00", "3 days",
// "00:00:00.5", "100:00:00". One holding months or years ("1 mon", "2 years") has no fixed length.
IntervalMicroseconds intervalMicroseconds(std::string_view text);

}  // namespace qb
