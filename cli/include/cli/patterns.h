#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "db/pg.h"

namespace qb::cli {

// The names matching one of `include` (every name when it is empty) and none of `exclude`, in their
// given order. Shell patterns: *, ?, [...], case-sensitive, "/" an ordinary character.
std::vector<std::string> selectTables(const std::vector<std::string>& names, const std::vector<std::string>& include,
                                      const std::vector<std::string>& exclude);

// Each of the option's patterns that matches none of `names`, named with the name it most likely
// meant (the same but for case, else a near spelling): "" when each matches one.
std::string unmatchedPatterns(const char* option, const std::vector<std::string>& patterns,
                              const std::vector<std::string>& names);

// The source tables the options choose: --schema's tables or, without it, those on the search path,
// through --tables and --exclude. Throws UsageError when they cannot be listed, a pattern of either
// matches none, or --exclude leaves none.
std::vector<std::string> chosenTableNames(PgConnection& source, const Options& options);

}  // namespace qb::cli
