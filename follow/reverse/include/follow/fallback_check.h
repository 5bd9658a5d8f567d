#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/conventions.h"
#include "convert/destination.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "follow/changed_keys.h"
#include "follow/cutover_check.h"
#include "follow/reconnect.h"
#include "follow/reverse_state.h"

namespace qb::follow {

// The fall back's comparison in two steps, the cut-over's reversed, so that the time the destination
// refuses writes does not grow with the tables: each table whole while the destination still takes
// writes, the source brought to exactly the binary-log position of a snapshot of the destination;
// then, once the destination is fenced, only the rows the way back applied since, by key.

struct FallbackSettings {
  Conventions conventions;           // the copy's
  std::chrono::seconds retryFor{0};  // how long a server lost during the first step is reconnected to
  std::function<void(const std::string&)> detail;  // the lines a verbose run adds; none: left out
};

// The first step as it left each table (none: the destination gives no snapshot position, and
// every table is compared whole under the fence), and the transactions it applied.
struct FirstCheck {
  std::vector<EarlyCheck> tables;
  uint64_t transactions = 0;
};

// Opens a snapshot on a session of its own, applies the destination's changes up to its position,
// and compares each table whole: the source as it then stands (only the way back writes it) against
// the destination in the snapshot. A server lost meanwhile is reconnected to for `retryFor` and the
// step made again. Throws ReverseSchemaChange, DbError.
FirstCheck checkBeforeFence(PgConnection& source, MyConnection& target, Reopener& reopener, ReverseState& state,
                            FollowObserver& observer, const FallbackSettings& settings);

// Starts a transaction WITH CONSISTENT SNAPSHOT on `session` and reads the binary-log position it
// sees up to (MariaDB's binlog_snapshot_file and _position). Nothing where the server does not say
// it (MySQL 8 has no such status). Throws DbError.
std::optional<BinlogPosition> openSnapshot(MyConnection& session);

// A table once the destination is fenced and the source holds every change: by the rows `changed`
// kept since the first step when that found the table equal and its columns are as they were, else
// whole (and whole too when those rows differ, to say how).
struct FencedBackCheck {
  TableVerification verification;
  std::optional<DbError> error;
  bool whole = false;
  bool changedRowsDiffer = false;
};
FencedBackCheck checkFencedBack(PgConnection& source, MyConnection& target, const EarlyCheck& early,
                            const ChangedKeys& changed, const Destination& destination);

}  // namespace qb::follow
