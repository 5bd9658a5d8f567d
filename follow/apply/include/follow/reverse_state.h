#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/catalogue.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "follow/state.h"

// The way back after a cut-over: where the destination's binary log stood when every table was
// equal under the fence, and how far its changes have been applied to the source since. Kept in
// the source, in the same transaction as the rows it covers.
namespace qb::follow {

inline constexpr const char* kReverseStateTable = kSourceStateTable;

// A place in the destination's binary log: its file and offset (what the reverse stream resumes
// from) and, where the server keeps them, its GTIDs (MariaDB's @@gtid_binlog_pos, MySQL's
// @@gtid_executed) as they stood there.
struct BinlogPosition {
  std::string file;
  uint64_t offset = 0;
  std::string gtids;
};
std::string positionText(const BinlogPosition& p);

// Nothing when binary logging is off on the destination. Throws DbError.
std::optional<BinlogPosition> currentBinlogPosition(MyConnection& target);

struct ReverseState {
  std::string slot;
  Phase phase = Phase::Done;
  BinlogPosition meetingPoint;  // at the cut-over
  BinlogPosition applied;       // the end of the last destination transaction committed on the source
  std::vector<StateTable> tables;
  std::string updated;
};

// Nothing when the source holds none for the slot. Throws DamagedState for a row that does not
// parse, DbError.
std::optional<ReverseState> readReverseState(PgConnection& source, const std::string& slot);
// Creates the table when it is missing and writes the slot's row, committed at once unless a
// transaction is open. Throws DbError.
void writeReverseState(PgConnection& source, const ReverseState& state);
void writeReversePhase(PgConnection& source, const std::string& slot, Phase phase);
// Moves the applied position, inside the transaction that applies up to it. Throws DbError.
void moveReversePosition(PgConnection& source, const std::string& slot, const BinlogPosition& applied);
void dropReverseState(PgConnection& source, const std::string& slot);

}  // namespace qb::follow
