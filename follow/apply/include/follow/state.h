#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/mysql.h"
#include "db/pg_replication.h"
#include "follow/followed_table.h"

namespace qb::follow {

// The destination table that holds each follow's position, written in the same transaction as the
// changes it covers, so that what is applied and where to resume never disagree.
inline constexpr const char* kStateTable = "quillbridge_follow_state";

enum class Phase { Copying, Following };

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
};

// Nothing when the destination holds no state for the slot. Throws DbError.
std::optional<FollowState> readState(MyConnection& target, const std::string& slot);
// Creates the table when it is missing and writes the slot's row, committed at once. Throws DbError.
void writeState(MyConnection& target, const FollowState& state);
// The statement that moves the slot's position, for the transaction that applies up to it.
std::string positionUpdate(MYSQL* mysql, const std::string& slot, Lsn applied);
// Removes the slot's row, and the table when no other follow is left in it. Throws DbError.
void dropState(MyConnection& target, const std::string& slot);

}  // namespace qb::follow
