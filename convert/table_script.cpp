#include "convert/table_script.h"

#include "convert/defaults.h"
#include "convert/types.h"

namespace qb {

namespace {

constexpr const char* kCrLf = "\r\n";

std::string columnLine(const SourceColumn& column, const std::string& targetName) {
  const std::string typeText = MapColumnType(column.field);
  std::string line = kCrLf;
  line += " " + quoted(targetName) + " " + typeText;
  line += (column.field.attributes & adFldIsNullable) ? " NULL" : " NOT NULL ";
  const std::string defaultText = TranslateColumnDefault(column, typeText);
  if (!defaultText.empty()) line += " DEFAULT " + defaultText;
  return line;
}

// Key columns take their destination names like the column lines, so the key names the columns
// the script creates.
std::string primaryKeyList(const SourceTable& table, const DestinationNames& names) {
  std::string list;
  if (!table.primaryKey) return list;
  for (const KeyColumn& column : table.primaryKey->columns) {
    if (!list.empty()) list += ",";
    list += quoted(names.columns.at(column.position));
  }
  return list;
}

}  // namespace

std::string BuildTableScript(const SourceTable& table, const DestinationNames& names, bool addColumnMode) {
  const std::string target = quoted(names.table);
  std::string s;
  if (addColumnMode) {
    // Adds the source's columns to a destination table that exists already: no CREATE TABLE.
    for (size_t i = 0; i < table.columns.size(); ++i) {
      s += "ALTER TABLE " + target + " ADD COLUMN ";
      s += columnLine(table.columns[i], names.columns.at(i));
      s += ";";
      s += kCrLf;
    }
  } else {
    s = "CREATE TABLE " + target + " ( ";
    for (size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) s += ",";
      s += columnLine(table.columns[i], names.columns.at(i));
    }
    s += ");";
    s += kCrLf;
  }

  const std::string keyList = primaryKeyList(table, names);
  if (!keyList.empty()) {
    s += "ALTER TABLE " + target + " ADD PRIMARY KEY (" + keyList + ");";
    s += kCrLf;
  }
  return s;
}

}  // namespace qb
