#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/carried.h"
#include "convert/conventions.h"
#include "db/error.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"
#include "engine/run_settings.h"
#include "engine/table_check.h"
#include "convert/table_plan.h"

namespace qb {

// One table of a check, as a door lists and reports it.
struct CheckedTable {
  std::string table;  // as listed on the source
  TableCheck check;
  std::vector<LeftBehind> notConverted;
  std::vector<Change> changes;  // what the run would meet of the plan's changes
};

// The run a check plans: its tables in the door's order (each by its listed name and its
// reference), and what the run would do with them.
struct CheckSettings {
  struct Table {
    std::string listed;
    TableRef ref;
  };
  std::vector<Table> tables;
  Conventions conventions;
  Mode mode = Mode::Create;
  bool data = true;
  bool indexes = true;      // the indexes are written (applied or scripted)
  bool foreignKeys = true;  // the foreign keys are written
};

// What a check found: each chosen table with its findings and, when it could be read, its plan
// (in the same order), what the destination server as a whole tells (rights, local_infile), and
// the schemas' views, functions and sequences that stay behind.
struct CheckRecord {
  std::vector<CheckedTable> tables;
  std::vector<std::optional<TablePlan>> plans;
  std::vector<Finding> destinationServer;
  std::vector<LeftBehind> schemaNotConverted;
};

// What a check could not read before it checked any table (the destination's settings or tables,
// the schemas' objects): `what` names it for the door's message.
struct CheckUnreadable : std::runtime_error {
  CheckUnreadable(std::string what, const DbError& e)
      : std::runtime_error(what + ": " + e.description()), thing(std::move(what)), error(e) {}
  std::string thing;  // "the destination's InnoDB settings", ...
  DbError error;
};

// A check: reads the destination's settings and tables, plans every chosen table before checking
// any (the rules read the run's destination names), then checks each with one pass over its rows.
// Writes nothing on either side. A table that cannot be read gets a finding saying so; throws
// CheckUnreadable for what the whole check needs.
CheckRecord runCheck(PgConnection& source, MyConnection& target, const CheckSettings& settings);

// The finding of a table the check could not read.
Finding unreadableFinding(const DbError& e);

}  // namespace qb
