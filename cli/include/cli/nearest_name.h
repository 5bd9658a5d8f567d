#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qb::cli {

// The name among `names` a mistyped `word` most likely meant: the closest by edits (a swap of two
// neighbouring letters counts as one), at most 2 edits and fewer than half its letters, else the
// one name `word` is the start of. None when nothing is that close.
std::optional<std::string> nearestName(const std::string& word, const std::vector<std::string>& names);

}  // namespace qb::cli
