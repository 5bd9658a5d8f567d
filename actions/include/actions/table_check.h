#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "convert/names.h"
#include "convert/table_design.h"
#include "db/dialect.h"
#include "db/pg.h"
#include "db/source_table.h"

namespace qb {

// What the destination and the run's options decide about how a table would be converted.
struct CheckTarget {
  Dialect dialect = Dialect::MariaDb;
  std::string collation;          // empty: the dialect's
  bool loadData = true;           // rows would go through LOAD DATA (the server's local_infile)
  uint64_t maxAllowedPacket = 0;
  int sourceVersion = 0;          // PQserverVersion of the source
  bool createsTables = true;      // the table script would run
  bool copiesRows = true;
  bool writesForeignKeys = true;
  // Below this many bytes an InnoDB record must stay (innodbRecordLimit); 0 when the server does not
  // refuse such tables (innodb_strict_mode off).
  int64_t innodbRecordLimit = 0;
};

// One reason the conversion of a table would fail or change something.
struct Finding {
  std::string column;           // the source column(s), or empty for the table as a whole
  std::string reason;
  std::optional<int64_t> rows;  // the rows concerned; none for a finding about the definition
  std::string exampleKey;       // one such row, as "key = value"
};

// A test of one column's values, as a condition on the source row.
struct RowCheck {
  std::string column;
  std::string reason;
  std::string condition;
};

// What the example of a row is read by: the primary key, else the first unique index, else ctid.
struct ExampleKey {
  std::string label;       // id, or (a, b)
  std::string expression;  // its text
};

// The tests of the values the copy would refuse, or the destination would refuse or change, given
// the types the table design gives each column.
std::vector<RowCheck> rowChecks(const SourceTable& table, const TableDesign& design, const CheckTarget& target);

ExampleKey exampleKeyOf(const SourceTable& table);

// One SELECT over the table: its row count, then per check the rows that fail it and the least
// example key among them.
std::string rowCheckQuery(const SourceTable& table, const std::vector<RowCheck>& checks, const ExampleKey& key);

// Tables of a run by (schema, name).
using SelectedTables = std::set<std::pair<std::string, std::string>>;

// What the table's definition alone tells: names cut or colliding, a row too wide for MySQL,
// foreign keys to tables the run leaves out.
std::vector<Finding> definitionFindings(const SourceTable& table, const TableDesign& design,
                                        const CheckTarget& target, const SelectedTables& selected);

struct TableCheck {
  std::string target;  // the destination table
  int64_t rows = 0;    // rows read by the check
  std::vector<Finding> findings;
};

// Checks one table with a single pass over its rows, computed by the source. Reads only. Throws DbError.
TableCheck checkTable(PgConnection& cnnSource, const SourceTable& table, const CheckTarget& target,
                      const SelectedTables& selected);

}  // namespace qb
