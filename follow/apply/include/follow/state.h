#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.h"
#include "db/mysql.h"
#include "db/pg_replication.h"
#include "follow/followed_table.h"

namespace qb::follow {

// The destination table that holds each follow's position, written in the same transaction as the
// changes it covers, so that what is applied and where to resume never disagree.
inline constexpr const char* kStateTable = "quillbridge_follow_state";

// Where a live move stands, written before the step it names takes effect, so that a rerun (on this
// machine or another) knows what may already have happened:
//   Copying      the slot is made and the copy runs; a rerun copies again
//   Following    the copy is done; changes are applied
//   CheckingLive the cut-over verifies the tables while the source still takes writes (no fence yet)
//   Fenced       the fence may be up: writes to the followed tables are refused on the source
//   Verified     every table compared equal under the fence
//   Done         the slot, the publication and the state are being removed
//   Lifted       a cut-over failed or was stopped and its fence was lifted
//   Failed       the follow stopped on a change it could not apply
// and, after the cut-over, in the source's quillbridge_reverse_state:
//   Done         the destination's binary-log position at the cut-over is recorded
//   Reversing    the destination's changes are applied back to the source
//   FallingBack  the fence may be up on the destination; the last changes are applied and compared
//   FellBack     the source takes writes again, the destination is fenced
enum class Phase { Copying, Following, CheckingLive, Fenced, Verified, Done, Lifted, Failed, Reversing, FallingBack, FellBack };

// The phase's name in the state row and in --status.
const char* phaseName(Phase phase);
std::optional<Phase> phaseNamed(std::string_view name);
// Whether the move may go from one phase to the other (a step may also be taken again).
bool canMove(Phase from, Phase to);

// The source and destination names of a followed table, as the copy made it.
struct StateTable {
  std::string schema;
  std::string name;
  std::string target;
};

struct FollowState {
  std::string slot;
  std::string publication;
  bool ownPublication = true;  // made by the follow, so dropped by the cut-over
  Phase phase = Phase::Copying;
  Lsn applied = 0;  // the end of the last source transaction committed here
  std::vector<StateTable> tables;
  std::string updated;  // when the row was last written, UTC
};

// The state row's columns as the destination holds them.
struct StateRow {
  std::optional<std::string> publication, ownPublication, phase, applied, tables, updated;
};

// A state row that cannot be trusted: acting on it could remove the slot with changes unapplied.
// Names the row.
class DamagedState : public DbError {
 public:
  using DbError::DbError;
};

// The slot's state from its row. Throws DamagedState for a row that does not parse or names an
// unknown phase.
FollowState parseStateRow(const std::string& slot, const StateRow& row);
// Nothing when the destination holds no state for the slot. Throws DamagedState as parseStateRow,
// DbError.
std::optional<FollowState> readState(MyConnection& target, const std::string& slot);
// Creates the table when it is missing and writes the slot's row, committed at once. Throws DbError.
void writeState(MyConnection& target, const FollowState& state);
// Records a step of the move in the slot's row, leaving its position alone. Throws DbError.
void writePhase(MyConnection& target, const std::string& slot, Phase phase);
// The statement that moves the slot's position, for the transaction that applies up to it.
std::string positionUpdate(MYSQL* mysql, const std::string& slot, Lsn applied);
// Removes the slot's row, and the table when no other follow is left in it. Throws DbError.
void dropState(MyConnection& target, const std::string& slot);
// "the row of slot S in quillbridge_follow_state", for messages about it.
std::string stateRowText(const std::string& slot);

}  // namespace qb::follow
