// A range's part name as the destination's state table holds it (anyone with access may have
// written it): read or refused, and what is read names itself again the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/range_basis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view part(reinterpret_cast<const char*>(data), size);
  const auto read = qb::rangeBasisOf(part);
  if (!read) return 0;
  const auto again = qb::rangeBasisOf("1/" + std::to_string(read->second) + " " + qb::rangeBasisText(read->first) + " x");
  if (!again || again->second != read->second || again->first.kind != read->first.kind ||
      again->first.low != read->first.low || again->first.high != read->first.high)
    std::abort();
  return 0;
}
