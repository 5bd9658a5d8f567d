#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/foreign_key_script.h"
#include "convert/index_script.h"
#include "convert/table_plan.h"
#include "db/mysql.h"

namespace qb {

// The keys a destination table holds, as its catalogue lists them; names and columns in lower case,
// as MySQL compares them.
struct HeldKeys {
  struct Key {
    std::string name;
    std::vector<std::string> columns;  // an expression part as ""
    bool unique = false;
    std::string referencedTable;  // a foreign key's; "" for an index
  };
  std::set<std::string> columns;
  std::vector<Key> indexes;  // the primary key as "primary"
  std::vector<Key> foreignKeys;
};

// What the destination's tables hold, by lower-case table name; `table` given: that table alone.
std::map<std::string, HeldKeys> readHeldKeys(MyConnection& target, const std::optional<std::string>& table = {});

// What the plan gives a table that a table already there lacks. An index counts as there when one
// over the same columns is (unique where the plan's is), whatever its name; an expression index by
// its name; a foreign key by its name or its columns and referenced table. One that cannot be made,
// as a column it needs is missing, is named in `cannot`, with why.
struct MissingKeys {
  std::optional<std::string> primaryKey;  // the ALTER TABLE that adds it
  std::vector<IndexStatement> indexes;
  std::vector<ForeignKeyStatement> foreignKeys;
  std::vector<std::string> cannot;
  bool empty() const { return !primaryKey && indexes.empty() && foreignKeys.empty() && cannot.empty(); }
};
MissingKeys missingKeys(const TablePlan& plan, const HeldKeys& held);

// The differences as one line each: "index `x` (`a`, `b`) is missing: it is created".
std::vector<std::string> missingKeyLines(const MissingKeys& missing);

}  // namespace qb
