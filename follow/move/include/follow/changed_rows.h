#pragma once

#include <cstdint>

#include "convert/table_plan.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "follow/changed_keys.h"

namespace qb::follow {

// The rows of the changed keys on both sides, as they stand: how many there are on each, and
// whether they hold the same values.
struct ChangedRows {
  bool equal = false;
  int64_t sourceRows = 0;
  int64_t targetRows = 0;
};

// Compares the table's rows of those keys as VerifyTable compares whole tables (the same canonical
// texts, hashes and sums), a few hundred keys a query. Throws DbError.
ChangedRows compareChangedRows(PgConnection& source, MyConnection& target, const TablePlan& plan,
                               const ChangedKeys::Table& changed);

}  // namespace qb::follow
