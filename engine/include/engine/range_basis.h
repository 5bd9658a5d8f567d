#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qb {

// Up to this many ranges a session (a stop loses at most those in flight); with the most jobs,
// the most ranges a table is cut into.
inline constexpr size_t kRangesPerJob = 8;
inline constexpr size_t kMostRanges = kRangesPerJob * 64;

// What a table's ranges are cut from, read once at the first run's snapshot and named in each
// range's part, so that a resume cuts the same ranges: its key's smallest and largest value (none
// when the table was empty), or its file's pages.
struct RangeBasis {
  enum class Kind { Keys, NoKeys, Pages } kind = Kind::NoKeys;
  int64_t low = 0, high = 0;  // Keys: the values; Pages: high is the page count
};

// "keys 1..600000", "keys none", "pages 12345".
std::string rangeBasisText(const RangeBasis& basis);

// The basis and the count of ranges in a recorded part's name ("3/64 keys 1..600000 <digest>");
// none when the name is not one a run writes (the state table is the destination's, anyone with
// access may have written it), or it would cut more than kMostRanges.
std::optional<std::pair<RangeBasis, size_t>> rangeBasisOf(std::string_view part);

}  // namespace qb
