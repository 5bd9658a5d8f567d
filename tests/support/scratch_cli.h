#pragma once

#include <string>
#include <vector>

#include "support/servers.h"

namespace qb::test {

// The program's arguments for a scratch pair: --from and --to its two databases, then `extra`.
std::vector<std::string> cliArgs(ScratchDatabases& db, const std::vector<std::string>& extra = {});

// The destination's error number for a statement, 0 when it runs.
long destinationError(ScratchDatabases& db, const std::string& sql);

}  // namespace qb::test
