/*
 * Records what the destination already holds and turns clashes with one table's plan into
 * findings. The two adding methods and the two lookups all go through key(), so a table recorded
 * under one spelling is found under another when names fold. destinationFindings then follows one
 * of three courses: the run creates its tables, adds columns to existing ones, or empties and
 * refills existing ones.
 */
#include <algorithm>

#include "engine/table_check.h"
#include "convert/names.h"

namespace qb {

std::string DestinationTables::key(const std::string& table) const {
  // foldsTableNames_ has to be settled before the first add: entries stored under one setting may
  // not be found under the other.
  return foldsTableNames_ ? lowerCase(table) : table;
}

void DestinationTables::add(const std::string& table, const std::string& column) {
  // Column names are lowered whatever foldsTableNames_ says, so whoever tests membership in the
  // set must lower the name first, as destinationFindings does.
  columns_[key(table)].insert(lowerCase(column));
}

const std::set<std::string>* DestinationTables::find(const std::string& table) const {
  const auto it = columns_.find(key(table));
  return it == columns_.end() ? nullptr : &it->second;
}

void DestinationTables::addReference(const std::string& table, const std::string& constraint,
                                     const std::string& referenced) {
  // Stored under the referenced table, the reverse of how a constraint is declared, so that
  // referencesTo can tell who points at a table about to be emptied.
  references_.emplace(key(referenced), Reference{table, constraint});
}

std::vector<DestinationTables::Reference> DestinationTables::referencesTo(const std::string& table) const {
  std::vector<Reference> out;
  const auto [from, to] = references_.equal_range(key(table));
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

std::vector<Finding> destinationFindings(const TablePlan& plan, const CheckTarget& target) {
  const SourceTable& table = plan.source;
  const DestinationNames& names = plan.names;
  const std::set<std::string>* there = target.destination.find(names.table);
  const std::string name = quoted(names.table);
  if (target.createsTables && !target.addsColumns) {
    if (there && !target.replacesTables)
      return {{"", "the destination has a table " + name + " already: CREATE TABLE would fail", std::nullopt, {}}};
    return {};
  }
  // Past this line the pointer is not null, which the ADD COLUMN test below relies on when it
  // dereferences it.
  if (!there) return {{"", "the destination has no table " + name + " to write into", std::nullopt, {}}};
  std::vector<Finding> out;
  // The run empties its tables with the foreign-key checks off: the keys between them hold again
  // once it has refilled them all, but a table it leaves out may then hold rows whose parent is gone.
  if (!target.addsColumns)
    for (const DestinationTables::Reference& ref : target.destination.referencesTo(names.table)) {
      const bool inRun = std::any_of(target.runTables.begin(), target.runTables.end(),
                                     [&](const std::string& t) { return target.destination.sameTable(t, ref.table); });
      if (inRun) continue;
      out.push_back({"", "foreign key " + quoted(ref.constraint) + " of the destination table " + quoted(ref.table) +
                             ", which this run does not convert, references " + name +
                             ": emptying it can leave rows of " + quoted(ref.table) + " without their parent",
                     std::nullopt, {}, Severity::Changes});
    }
  if (target.addsColumns)
    for (size_t i = 0; i < table.columns.size(); ++i)
      if (there->count(lowerCase(names.columns.at(i))))
        out.push_back({table.columns[i].field.name,
                       "the destination table " + name + " has a column " + quoted(names.columns.at(i)) +
                           " already: ADD COLUMN would fail",
                       std::nullopt, {}});
  return out;
}

}  // namespace qb
