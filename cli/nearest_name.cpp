/*
 * Picks the one known name a mistyped word most likely stands for, or nothing. Closeness by edit
 * distance is tried first; only when no name is near enough is the word tried as an abbreviation,
 * which must be the start of a single name.
 */
#include "cli/nearest_name.h"

#include <algorithm>

namespace qb::cli {

namespace {

// Edits from a to b: insertions, deletions, substitutions and swaps of neighbours.
size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap costs one edit, not two substitutions: "tabels" is 1 from "tables".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> nearestName(const std::string& word, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  size_t bestDistance = 0;
  for (const std::string& name : names) {
    const size_t distance = editDistance(word, name);
    // Fewer than half the letters may be wrong: four letters allow one edit, five allow two. Of
    // equally near names the first stays.
    if (distance <= 2 && 2 * distance < word.size() && (!best || distance < bestDistance)) {
      best = name;
      bestDistance = distance;
    }
  }
  if (best || word.size() < 2) return best;
  for (const std::string& name : names) {
    if (!name.starts_with(word)) continue;
    if (best) return std::nullopt;  // the start of two names: either could be meant
    best = name;
  }
  return best;
}

}  // namespace qb::cli
