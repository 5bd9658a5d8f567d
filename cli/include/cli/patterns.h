#pragma once

#include <string>
#include <vector>

namespace qb::cli {

// The names matching one of `include` (every name when it is empty) and none of `exclude`, in their
// given order. Shell patterns: *, ?, [...], case-sensitive, "/" an ordinary character.
std::vector<std::string> selectTables(const std::vector<std::string>& names, const std::vector<std::string>& include,
                                      const std::vector<std::string>& exclude);

}  // namespace qb::cli
