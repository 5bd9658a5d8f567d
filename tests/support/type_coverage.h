#pragma once

#include <span>

namespace qb::test {

// One column of the round trip: a source value and what MySQL holds after the copy.
struct RoundTripCase {
  const char* pgType;
  const char* pgValue;   // SQL expression on the source
  const char* myType;    // the destination column, as the type mapping gives it
  const char* expected;  // read back from MySQL through readBack
  const char* readBack = "%";  // % stands for the column
};

// The types the row copy maps, one edge value each: the source type, the value, the destination
// column the type mapping gives and what the destination then holds.
std::span<const RoundTripCase> roundTripCases();

// The source types the cases use besides the built-in ones.
inline constexpr const char* kRoundTripTypes = "CREATE TYPE mood AS ENUM ('it''s ok'); CREATE DOMAIN flag AS boolean";

}  // namespace qb::test
