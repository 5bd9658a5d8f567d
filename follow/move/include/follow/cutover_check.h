#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/destination.h"
#include "convert/table_plan.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "engine/verify_table.h"
#include "follow/changed_keys.h"
#include "follow/state.h"

namespace qb::follow {

// The cut-over's verification in two steps, so that the time the source refuses writes does not
// grow with the tables: each table whole while the source still takes writes, at a snapshot the
// destination has been brought to exactly; then, once the source is fenced, only the rows the
// stream changed since, by key.

// A table as the first step left it.
struct EarlyCheck {
  StateTable table;
  std::optional<TablePlan> plan;   // none: it could not be read (`verification.error`)
  std::string columns;             // the source's columns when the plan was read
  TableVerification verification;  // of the table whole, at the snapshot
  bool carried = false;            // the counter set past the sequence as the plan read it
  double seconds = 0;
};

// The table's columns and their types as the catalogue has them now: a column added or changed
// since the plan was read leaves the changed keys short of what differs. Throws DbError.
std::string columnSignature(PgConnection& source, const StateTable& t);

// The table as the plan reads it now and as `compare` finds it (which sets `verification`), timed;
// a failure to read or compare is the check's error. For each step before a fence.
EarlyCheck checkEarly(PgConnection& source, const StateTable& table, const Destination& destination,
                      const std::function<void(EarlyCheck&)>& compare);
// The table's plan as the catalogue has it now. Throws DbError.
TablePlan planOf(PgConnection& source, const StateTable& table, const Destination& destination);

// Reads each table's plan and compares the table whole: the source inside the exported
// `snapshot`, read on `reader` (a session of its own), the destination as it stands (at that
// snapshot's position, nothing writing to it), and carries each counter past its sequence. Throws
// DbError when the snapshot cannot be taken.
std::vector<EarlyCheck> verifyAtSnapshot(PgConnection& source, PgConnection& reader, MyConnection& target,
                                         MyConnection& second, const std::string& snapshot,
                                         const std::vector<StateTable>& tables, const Destination& destination);

// A table compared once the source is fenced and the destination holds every change: by the rows
// `changed` kept since the snapshot when the first step found the table equal and its columns are
// as they were, else whole. Carries each counter past its sequence first.
struct FencedCheck {
  TableVerification verification;
  std::optional<DbError> error;
  bool whole = false;  // compared whole
};
FencedCheck checkFenced(PgConnection& source, MyConnection& target, MyConnection& second, EarlyCheck& early,
                        const ChangedKeys& changed, const Destination& destination);

}  // namespace qb::follow
