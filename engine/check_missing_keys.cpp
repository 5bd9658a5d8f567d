/*
 * Reports the primary key, indexes and foreign keys of a table's plan that the destination table
 * does not hold, each with a note whether the run adds it or an option leaves it out.
 */
#include "convert/names.h"
#include "engine/table_check.h"

namespace qb {

std::vector<Finding> missingKeyFindings(const TablePlan& plan, const CheckTarget& target) {
  // runCheck fills heldKeys only for the modes Empty and AddColumns. In the others the map has no
  // entry, so the function ends here with no findings.
  const auto it = target.heldKeys.find(lowerCase(plan.names.table));
  // A table that is not there is a finding of its own.
  if (it == target.heldKeys.end() || it->second.columns.empty()) return {};
  // Works on a copy: the columns the run will add are counted as held, in lower case, while the
  // target's record stays as it was read.
  HeldKeys held = it->second;
  if (target.addsColumns)
    for (const std::string& column : plan.names.columns) held.columns.insert(lowerCase(column));
  MissingKeys missing = missingKeys(plan, held);
  // The add-column script brings the primary key itself.
  if (target.addsColumns) missing.primaryKey.reset();
  std::vector<Finding> out;
  const std::string table = " of the destination table " + quoted(plan.names.table);
  const auto add = [&](const std::string& what, bool written, const char* when, const char* option) {
    out.push_back({"", what + table + " is missing: " + (written ? std::string("the run adds it ") + when
                                                                  : std::string(option) + " none leaves it out"),
                   std::nullopt, {}, Severity::Changes});
  };
  if (missing.primaryKey) add("the primary key", target.writesIndexes, "before the rows", "--indexes");
  for (const IndexStatement& index : missing.indexes)
    add("index " + quoted(index.name), target.writesIndexes, "after the rows", "--indexes");
  for (const ForeignKeyStatement& key : missing.foreignKeys)
    add("foreign key " + quoted(key.name), target.writesForeignKeys, "once every table is done", "--constraints");
  for (const std::string& why : missing.cannot) out.push_back({"", why + table, std::nullopt, {}});
  return out;
}

}  // namespace qb
