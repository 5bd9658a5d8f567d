#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/destination.h"
#include "convert/names.h"
#include "convert/table_design.h"
#include "db/schema_objects.h"
#include "db/source_table.h"

namespace qb {

// Something of the source the conversion does not carry, listed with its source text so that it is
// never lost in silence.
struct LeftBehind {
  std::string kind;        // "check", "index", "generated column", "trigger", "rule", "view", ...
  std::string schema;
  std::string table;       // the source table it belongs to, "" for an object of the schema
  std::string name;
  std::string definition;  // its source text
  std::string reason;
};

// What a change is about, which decides whether a run that leaves that part out still has it.
enum class ChangeScope { Definition, Index, Rows };

// A property of the source table that the destination holds otherwise than the source: named with
// what it became, so that nothing changes in silence.
struct Change {
  std::string kind;    // "index method", "exclusion constraint", "counter", "text form", ...
  std::string column;  // the source column(s) it is about, "a, b"; "" for the table
  std::string text;    // the property and what it became
  ChangeScope scope = ChangeScope::Definition;
  std::string object = {};  // the source index or constraint it is about, "" for a column or the table
};

// A CHECK the destination enforces: its destination name and MySQL expression.
struct CarriedCheck {
  std::string name;
  std::string expression;
  std::vector<size_t> columns;  // the table's columns it names
};

// A comment the destination holds otherwise than the source.
struct ChangedComment {
  std::string column;  // "" for the table's
  std::string reason;
};

// What a table's definitions beyond its columns' types and keys become on the destination: checks,
// stored generated columns, comments and expression indexes where MySQL can hold them, and the list
// of what it cannot.
struct CarriedDefinitions {
  std::vector<CarriedCheck> checks;
  // Per column: the MySQL expression of a stored generated column, which the copy leaves out.
  std::vector<std::optional<std::string>> generated;
  std::vector<std::string> columnComments;  // per column, as written (cut to MySQL's limit); "" for none
  std::string tableComment;
  std::vector<ChangedComment> changedComments;
  // Per expression index that translates: its statement(s), without the trailing line end.
  std::vector<std::string> expressionIndexes;
  // Per entry of expressionIndexes: the index's destination name and its statement alone, without
  // the comment line, as it is sent.
  std::vector<std::pair<std::string, std::string>> expressionIndexStatements;
  // MariaDB indexes an expression through a virtual column the index script adds: per such column,
  // the source index's name and the column's.
  std::vector<std::pair<std::string, std::string>> virtualColumns;
  std::vector<LeftBehind> leftBehind;
  // Every property carried otherwise: the one list the check, the run's end, the report and the
  // script read.
  std::vector<Change> changes;
};

// Works out the table's carried definitions once, for the table script, the index script, the copy,
// the check and the reports.
CarriedDefinitions carryDefinitions(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                                    const Destination& destination);

// A CHECK's expression, from pg_get_constraintdef's "CHECK (...)" (NOT VALID and NO INHERIT left off).
std::string checkExpression(const std::string& definition);

// A view, function, procedure or unowned sequence of the schema, which the conversion lists only.
LeftBehind leftBehindOf(const SchemaObject& object);

// The source's definition on `--` comment lines, each ending in CR LF: a line naming it and why it
// stays behind, then its text.
std::string leftBehindComment(const LeftBehind& item);

// Whether a run meets the change: one of the definition only where it creates the table, of an index
// only where it also writes the indexes, of the rows only where it copies them.
inline bool changeApplies(const Change& change, bool createsTables, bool writesIndexes, bool copiesRows) {
  switch (change.scope) {
    case ChangeScope::Definition: return createsTables;
    case ChangeScope::Index: return createsTables && writesIndexes;
    case ChangeScope::Rows: return copiesRows;
  }
  return true;
}

// The changes as `--` comment lines of the table, each ending in CR LF.
std::string changeComments(const std::string& table, const std::vector<Change>& changes);

// How many changes of each kind, in the order first met: "5 changes: 2 index methods, 3 text forms";
// "" for none.
std::string changeCount(const std::vector<Change>& changes);

// How many objects stayed behind, by kind in the order first met: "45 objects: 20 views, 10
// functions, 8 triggers, 7 sequences"; "" for none.
std::string leftBehindCount(const std::vector<LeftBehind>& items);

}  // namespace qb
