#include <QString>

#include "engine/table_check.h"
#include "convert/names.h"

namespace qb {

namespace {

std::string lowerCase(const std::string& name) { return QString::fromStdString(name).toLower().toStdString(); }

}  // namespace

void DestinationTables::add(const std::string& table, const std::string& column) {
  columns_[foldsTableNames_ ? lowerCase(table) : table].insert(lowerCase(column));
}

const std::set<std::string>* DestinationTables::find(const std::string& table) const {
  const auto it = columns_.find(foldsTableNames_ ? lowerCase(table) : table);
  return it == columns_.end() ? nullptr : &it->second;
}

std::vector<Finding> destinationFindings(const SourceTable& table, const CheckTarget& target) {
  const DestinationNames names = destinationNames(table);
  const std::set<std::string>* there = target.destination.find(names.table);
  const std::string name = quoted(names.table);
  if (target.createsTables && !target.addsColumns) {
    if (there && !target.replacesTables)
      return {{"", "the destination has a table " + name + " already: CREATE TABLE would fail", std::nullopt, {}}};
    return {};
  }
  if (!there) return {{"", "the destination has no table " + name + " to write into", std::nullopt, {}}};
  std::vector<Finding> out;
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
