#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "convert/names.h"
#include "convert/table_design.h"
#include "convert/table_plan.h"
#include "db/dialect.h"
#include "db/pg.h"
#include "db/source_table.h"
#include "engine/missing_keys.h"

namespace qb {

// The tables the destination holds, with their columns, named as the server compares names.
class DestinationTables {
 public:
  // lower_case_table_names other than 0: table names compare without case.
  explicit DestinationTables(bool foldsTableNames = false) : foldsTableNames_(foldsTableNames) {}
  void add(const std::string& table, const std::string& column);
  // The table's column names in lower case (column names never compare with case); none when the
  // destination has no such table.
  const std::set<std::string>* find(const std::string& table) const;
  // A foreign key of the destination: the table that holds it references `referenced`.
  void addReference(const std::string& table, const std::string& constraint, const std::string& referenced);

  struct Reference {
    std::string table;       // the referencing table
    std::string constraint;  // the foreign key's name
  };
  // The destination's foreign keys that reference the table.
  std::vector<Reference> referencesTo(const std::string& table) const;
  bool sameTable(const std::string& a, const std::string& b) const { return key(a) == key(b); }

 private:
  std::string key(const std::string& table) const;
  bool foldsTableNames_;
  std::map<std::string, std::set<std::string>> columns_;
  std::multimap<std::string, Reference> references_;  // by the referenced table's key
};

// What the destination and the run's options decide about how a table would be converted.
struct CheckTarget {
  Destination session;            // the destination's dialect, collation, local_infile and packet limit
  int sourceVersion = 0;          // PQserverVersion of the source
  bool createsTables = true;      // the table script would run
  bool replacesTables = false;    // a table of the same name is dropped before it
  bool addsColumns = false;       // the script adds the columns to a table that is there
  DestinationTables destination;
  bool copiesRows = true;
  bool writesForeignKeys = true;
  bool writesIndexes = true;
  // The destination tables of the run, each by the name the conversion gives it.
  std::vector<std::string> runTables;
  // The keys of the destination's tables, by lower-case name; read where the run writes into
  // tables that are there (--mode empty, add-columns).
  std::map<std::string, HeldKeys> heldKeys;
  // Below this many bytes an InnoDB record must stay (innodbRecordLimit); 0 when unknown.
  int64_t innodbRecordLimit = 0;
  // innodb_strict_mode: the server refuses a table whose rows could pass the limit; off, it makes
  // the table and refuses each row that does.
  bool innodbStrict = true;
  // The source's server_encoding is SQL_ASCII: text goes out byte for byte, whatever it holds.
  bool sourceAscii = false;
};

// What a finding means for the run: its table (or key, or index) would fail; it would be converted
// otherwise than the source has it (a partial index made full, a check dropped); or it is not
// converted at all and stays behind, listed (views, functions, triggers).
enum class Severity { Fails, Changes, StaysBehind };

// "fails", "changes", "stays behind".
const char* severityName(Severity severity);

// One reason the conversion of a table would fail or change something.
struct Finding {
  std::string column;           // the source column(s), or empty for the table as a whole
  std::string reason;
  std::optional<int64_t> rows;  // the rows concerned; none for a finding about the definition
  std::string exampleKey;       // one such row, as "key = value"
  Severity severity = Severity::Fails;
};

// A test of one column's values, as a condition on the source row.
struct RowCheck {
  std::string column;
  std::string reason;
  std::string condition;
  Severity severity = Severity::Fails;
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

// What the destination's tables tell: a table to create that is there already, a table to write
// into that is not, a column to add that the table has already, a table to empty that a table
// the run leaves out references.
std::vector<Finding> destinationFindings(const TablePlan& plan, const CheckTarget& target);
// What a table that is there lacks of the plan's primary key, indexes and foreign keys: each one the
// run would add, and each one it cannot.
std::vector<Finding> missingKeyFindings(const TablePlan& plan, const CheckTarget& target);

// Tables of a run by (schema, name).
using SelectedTables = std::set<std::pair<std::string, std::string>>;

// What the table's definition alone tells: names cut or colliding, a row too wide for MySQL,
// foreign keys to tables the run leaves out, partial indexes that become full ones.
std::vector<Finding> definitionFindings(const SourceTable& table, const TableDesign& design,
                                        const CheckTarget& target, const SelectedTables& selected);

// What the carried definitions tell: checks, indexes, generated columns, triggers and rules that
// stay behind, comments cut, identity columns that will take explicit values.
std::vector<Finding> carriedFindings(const TablePlan& plan, const CheckTarget& target);

struct TableCheck {
  std::string target;  // the destination table
  int64_t rows = 0;    // rows read by the check
  std::vector<Finding> findings;
};

// Checks one planned table with a single pass over its rows, computed by the source. Reads only.
// Throws DbError.
TableCheck checkTable(PgConnection& cnnSource, const TablePlan& plan, const CheckTarget& target,
                      const SelectedTables& selected);

}  // namespace qb
