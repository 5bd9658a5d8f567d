#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/mysql.h"
#include "db/pg.h"
#include "engine/verify_table.h"
#include "follow/fallback_check.h"
#include "follow/reconnect.h"
#include "follow/reverse_state.h"

namespace qb::follow {

struct FallbackTable {
  StateTable table;
  std::optional<TableVerification> verification;
  bool wholeUnderFence = false;  // not by the keys changed since the first check
};

struct FallbackOutcome {
  bool fellBack = false;  // every table equal: the source takes writes, the destination refuses them
  std::vector<FallbackTable> tables;
  double downtimeSeconds = 0;  // from the destination's fence to the source's lifted one
  uint64_t transactions = 0;   // applied under the destination's fence
  std::vector<std::string> sequences;  // "schema.sequence -> next value"
};

// The fence on the destination: a BEFORE trigger per write on each moved table, raising an error
// that names the move. A trigger rather than read_only, which holds for the whole server (every
// other database on it too) and needs a right the move's login may lack.
void raiseTargetFence(MyConnection& target, const std::string& slot, const std::vector<StateTable>& tables);
void liftTargetFence(MyConnection& target, const std::string& slot, const std::vector<StateTable>& tables);
// A fallback that ended while the destination's fence may be up (its process gone: the phase is
// still FallingBack) leaves the application's writes refused there: lifts that fence and records
// Reversing. The tables whose fence it lifted; none when there was no such fallback. Throws DbError.
std::vector<std::string> liftLeftTargetFence(PgConnection& source, MyConnection& target, ReverseState& state);
// Whether a statement of the binary log is one of these fences' own.
bool isTargetFenceStatement(const std::string& statement);

// Goes back to the source: compares every table while the destination still takes writes
// (checkBeforeFence), fences the moved tables on the destination, applies its last transactions,
// compares the rows changed since, moves each source sequence past every value the destination
// handed out, lifts the source's fence and records FellBack. When a table differs the
// destination's fence is lifted again and the way back goes on. Throws DbError.
FallbackOutcome fallBack(PgConnection& source, MyConnection& target, Reopener& reopener, ReverseState& state,
                         FollowObserver& observer, const FallbackSettings& settings);

}  // namespace qb::follow
