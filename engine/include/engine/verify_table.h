#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/fingerprint.h"
#include "convert/table_plan.h"
#include "db/error.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"

namespace qb {

// The first column whose values are not the same on both sides.
struct ColumnDifference {
  std::string column;  // the source's name; empty when every column holds the same values, in other rows
  int64_t sourceNulls = 0;
  int64_t targetNulls = 0;
  // The NULL counts agree but the values do not (or, for a column compared by count, cannot tell).
  bool valuesDiffer = false;
};

struct TableVerification {
  bool equal = false;      // the rows and, where compared, the definitions
  bool rowsEqual = false;
  std::string target;  // the destination table compared
  int64_t sourceRows = 0;
  int64_t targetRows = 0;
  std::optional<ColumnDifference> difference;  // none when equal, or when only the row counts differ
  std::vector<std::string> countedOnly;        // columns with no shared text: only their non-NULLs compared
  std::optional<DbError> error;                // the comparison could not run
  bool stopped = false;                        // a stop cut it short (its error is the cut connection's)
  // Each way the destination's definitions differ from what the plan created (see
  // verify_definitions.h); none: not compared.
  std::optional<std::vector<std::string>> definitions;

  // Adds the definitions' differences found (none: they are the plan's), and settles `equal`.
  void addDefinitions(const std::vector<std::string>& differences);
};

// Compares one table with its copy without reading its rows: each server computes the row count,
// per column the count of NULLs, and an order-independent sum of hashes of the rows' canonical texts;
// where those differ, the same per column names the first column that differs (see
// convert/fingerprint.h). Each pair of queries runs at the same time, one per server.
// The destination names and column types are the conversion's own: the table's plan, read here or
// the one the conversion used. Failures of either server are returned in `error`.
// The destination hashes its rows in one thread per query and is the slower side: with `second`
// (another open connection to the same destination database) a table keyed by one integer column
// has its rows summed in two halves of the key's range at once.
// By reference, the table is planned under `conventions`, which must be the copy's.
TableVerification VerifyTable(PgConnection& source, MyConnection& target, const TableRef& table,
                              MyConnection* second = nullptr, const Conventions& conventions = {});
TableVerification VerifyTable(PgConnection& source, MyConnection& target, const TablePlan& plan,
                              MyConnection* second = nullptr);

// One range of a table: the source's rows that `sourceWhere` selects, read at the connection's
// snapshot as a COPY reads, against the destination's that `targetWhere` selects, by the row
// comparison alone. `columns` are verifiedColumns' of the plan. Throws DbError.
struct RangeComparison {
  bool equal = false;
  int64_t sourceRows = 0;
};
RangeComparison CompareRange(PgConnection& source, MyConnection& target, const TablePlan& plan,
                             const std::vector<FingerprintColumn>& columns, const std::string& sourceWhere,
                             const std::string& targetWhere);

// The columns VerifyTable compares for the plan's table, each marked as the destination holds it.
// Throws DbError.
std::vector<FingerprintColumn> verifiedColumns(MyConnection& target, const TablePlan& plan);

// "equal", or what differs: the first differing column with the rows and NULLs on each side, then
// "definition differs: " and each definition that does.
std::string verificationText(const TableVerification& v);

}  // namespace qb
