#pragma once

#include <string>
#include <vector>

#include "support/servers.h"

namespace qb::test {

// The program's arguments for a scratch pair: --from and --to its two databases, then `extra`.
std::vector<std::string> cliArgs(ScratchDatabases& db, const std::vector<std::string>& extra = {});

// Drops the replication slots a live move left in the scratch source database, which would keep
// it from being dropped (a walsender lets go of its slot a moment after its follower ends).
void dropLeftSlots(ScratchDatabases& db);

// The destination's error number for a statement, 0 when it runs.
long destinationError(ScratchDatabases& db, const std::string& sql);

}  // namespace qb::test
