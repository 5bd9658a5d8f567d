#pragma once

#include <optional>
#include <string>

#include <vector>

#include "convert/conventions.h"
#include "db/source_table.h"

namespace qb {

// What happens to a destination table before its rows arrive: the window's "Create Schema",
// "Drop/Delete" and "Add columns" boxes as one choice.
enum class Mode { Create, Drop, Empty, AddColumns };
// What happens to the statements that follow the rows (indexes, foreign keys).
enum class Disposition { Apply, Script, None };

// What a run session does besides converting each table, as the door's options say.
struct RunSettings {
  Mode mode = Mode::Create;
  bool data = true;                            // rows are copied
  Disposition indexes = Disposition::Apply;
  Disposition constraints = Disposition::Apply;  // the foreign keys, once every table is done
  bool dryRun = false;      // every statement goes to the script and none to the destination; no rows are read
  bool verify = false;      // each table that converted is compared with its copy
  bool verifyOnly = false;  // an earlier copy is compared: nothing is converted, nothing written
  Conventions conventions{Mapping::Portable, NameRule::Source, {}, Spelling::Source, {}, {}};
  std::optional<std::string> snapshot;  // read the source at this exported snapshot, not one of the run's own
  std::optional<std::string> schema;    // the tables' schema as the door named it; none: as listed
  std::vector<TableRef> lockTables;     // locked for reading at the snapshot before any table is read
  int lockWaitSeconds = 0;              // how long each of those locks may wait; 0: no limit
  // Each table's steps go into the destination's run state table as they end (not for a dry run).
  bool recordProgress = false;
  // Tables an earlier run recorded finished, their fingerprint unchanged, keep their rows; those it
  // left running are made again. Implies recordProgress.
  bool resume = false;
};

}  // namespace qb
