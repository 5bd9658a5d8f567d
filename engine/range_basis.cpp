/*
 * Writes a range basis as text and reads it back from a longer part string, so the wording in both
 * functions must change together. Text that departs from the form yields nullopt, not a half-read
 * basis.
 */
#include "engine/range_basis.h"

#include <charconv>

namespace qb {

namespace {

// from_chars stops quietly at the first character it cannot use, so the end check is what refuses
// "12x".
template <typename T>
bool whole(std::string_view text, T& value) {
  const auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && at == text.data() + text.size();
}

}  // namespace

std::string rangeBasisText(const RangeBasis& basis) {
  switch (basis.kind) {
    case RangeBasis::Kind::Keys:
      return "keys " + std::to_string(basis.low) + ".." + std::to_string(basis.high);
    case RangeBasis::Kind::NoKeys:
      return "keys none";
    case RangeBasis::Kind::Pages:
      return "pages " + std::to_string(basis.high);
  }
  return {};
}

// From "2/8 keys 1..500 x" it takes count 8 and keys 1 to 500; the text before the slash and the
// last word are dropped unchecked.
std::optional<std::pair<RangeBasis, size_t>> rangeBasisOf(std::string_view part) {
  const size_t slash = part.find('/'), space = part.find(' ');
  if (slash == std::string_view::npos || space == std::string_view::npos || slash > space) return std::nullopt;
  size_t count = 0;
  if (!whole(part.substr(slash + 1, space - slash - 1), count) || count == 0 || count > kMostRanges) return std::nullopt;
  std::string_view rest = part.substr(space + 1);
  const size_t end = rest.rfind(' ');
  if (end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, end);
  RangeBasis basis;
  // Leaves the basis as constructed, so this relies on NoKeys being its default kind.
  if (rest == "keys none") return std::pair{basis, count};
  if (rest.starts_with("pages ")) {
    basis.kind = RangeBasis::Kind::Pages;
    if (!whole(rest.substr(6), basis.high) || basis.high < 0) return std::nullopt;
    return std::pair{basis, count};
  }
  const size_t dots = rest.find("..");
  if (!rest.starts_with("keys ") || dots == std::string_view::npos) return std::nullopt;
  basis.kind = RangeBasis::Kind::Keys;
  if (!whole(rest.substr(5, dots - 5), basis.low) || !whole(rest.substr(dots + 2), basis.high) || basis.low > basis.high)
    return std::nullopt;
  return std::pair{basis, count};
}

}  // namespace qb
