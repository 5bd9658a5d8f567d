#include "convert/table_script.h"

#include "convert/defaults.h"
#include "convert/dialect_rules.h"
#include "convert/expression.h"
#include "convert/index_script.h"

#include <optional>
#include <string_view>

namespace qb {

namespace {

constexpr const char* kCrLf = "\r\n";

// The default is read by the column's mapped type and written for the type it is created with: a
// text key column bounded to varchar takes its literal default without MySQL 8's parentheses.
// A column added to a table that is there already has no primary key to lean on in its own
// statement: a counter column keeps UNIQUE there unless its unique index comes with it.
// A stored generated column takes neither NULL nor NOT NULL (MariaDB refuses both) nor a default.
std::string columnLine(const SourceColumn& column, const std::string& targetName, const TableDesign& design,
                       size_t position, const CarriedDefinitions* carried, bool adding = false) {
  MyType type = design.columnTypes.at(position);
  if (adding && type.autoIncrement && !design.counterIndex) type.counterKey = true;
  std::string line = kCrLf;
  line += " " + quoted(targetName) + " " + type.text();
  if (type.srid) line += " " + std::string(design.rules->sridAttribute) + std::to_string(*type.srid);
  const std::optional<std::string>* generated = carried ? &carried->generated.at(position) : nullptr;
  if (generated && *generated) {
    line += " GENERATED ALWAYS AS (" + **generated + ") STORED";
  } else {
    line += (column.field.attributes & adFldIsNullable) ? " NULL" : " NOT NULL ";
    const Clock clock = design.columnRules.at(position).sent == SentAs::AtUtc ? Clock::Utc : Clock::Local;
    const std::string translated = TranslateColumnDefault(column, design.mappedTypes.at(position), clock);
    const std::optional<std::string> defaultText =
        translated.empty() ? std::nullopt : valueForm(design.columnRules.at(position).sent).defaultText(translated);
    if (defaultText) line += " DEFAULT " + writtenDefault(*design.rules, *defaultText, type);
  }
  if (carried && !carried->columnComments.at(position).empty())
    line += " COMMENT " + mysqlString(carried->columnComments[position]);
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

// The table option that starts the counter at the source sequence's next value. InnoDB keeps the
// larger of it and the largest copied id + 1, so the copy needs no statement of its own for it.
// MySQL keeps one counter a table.
std::string autoIncrementOption(const SourceTable& table, const TableDesign& design) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (!design.columnTypes.at(i).autoIncrement) continue;
    const std::optional<int64_t>& next = table.columns[i].nextValue;
    return next && *next > 1 ? " AUTO_INCREMENT=" + std::to_string(*next) : "";
  }
  return {};
}

// The unique index that keys the counter column, as a clause of CREATE or ALTER TABLE.
std::string counterKeyClause(const SourceTable& table, const DestinationNames& names, const TableDesign& design) {
  if (!design.counterIndex) return {};
  const SourceIndex& index = table.indexes.at(*design.counterIndex);
  return "UNIQUE KEY " + quoted(indexName(names, index)) + " (" +
         indexColumnList(names, design, table, *design.counterIndex) + ")";
}

}  // namespace

std::vector<std::string> tableStatements(const SourceTable& table, const DestinationNames& names,
                                         const TableDesign& design, bool addColumnMode, const CarriedDefinitions* carried,
                                         const std::vector<std::string>& keys) {
  const std::string target = quoted(names.table);
  const std::string keyList = primaryKeyList(table, names);
  std::vector<std::string> out;
  std::string s;
  const auto done = [&] {
    out.push_back(std::move(s));
    s.clear();
  };
  if (addColumnMode) {
    // Adds the source's columns to a destination table that exists already: no CREATE TABLE.
    for (size_t i = 0; i < table.columns.size(); ++i) {
      s += "ALTER TABLE " + target + " ADD COLUMN ";
      s += columnLine(table.columns[i], names.columns.at(i), design, i, carried, true);
      // The counter column comes with its key in one statement: MySQL takes it no other way.
      if (design.columnTypes.at(i).autoIncrement && design.counterIndex)
        s += ", ADD " + counterKeyClause(table, names, design);
      s += ";";
      s += kCrLf;
      done();
    }
    if (!keyList.empty()) {
      s += "ALTER TABLE " + target + " ADD PRIMARY KEY (" + keyList + ");";
      s += kCrLf;
      done();
    }
    if (carried)
      for (const CarriedCheck& check : carried->checks) {
        s += "ALTER TABLE " + target + " ADD CONSTRAINT " + quoted(check.name) + " CHECK (" + check.expression + ");";
        s += kCrLf;
        done();
      }
    return out;
  }

  s = "CREATE TABLE " + target + " ( ";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) s += ",";
    s += columnLine(table.columns[i], names.columns.at(i), design, i, carried);
  }
  // The key inside CREATE TABLE spares the server rebuilding the new table for an ALTER.
  if (!keyList.empty()) {
    s += ",";
    s += kCrLf;
    s += " PRIMARY KEY (" + keyList + ")";
  }
  if (const std::string counterKey = counterKeyClause(table, names, design); !counterKey.empty()) {
    s += ",";
    s += kCrLf;
    s += " " + counterKey;
  }
  for (const std::string& key : keys) {
    s += ",";
    s += kCrLf;
    s += " " + key;
  }
  if (carried)
    for (const CarriedCheck& check : carried->checks) {
      s += ",";
      s += kCrLf;
      s += " CONSTRAINT " + quoted(check.name) + " CHECK (" + check.expression + ")";
    }
  const std::string comment =
      carried && !carried->tableComment.empty() ? " COMMENT=" + mysqlString(carried->tableComment) : "";
  // InnoDB, or the per-table rollback of the copy would undo nothing.
  s += ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE " + design.collation + autoIncrementOption(table, design) +
       comment + ";";
  s += kCrLf;
  done();
  return out;
}

std::string columnDefinition(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                             size_t position, const CarriedDefinitions* carried, bool adding) {
  const std::string line =
      columnLine(table.columns.at(position), names.columns.at(position), design, position, carried, adding);
  return line.substr(line.find_first_not_of("\r\n "));
}

std::string BuildTableScript(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                             bool addColumnMode, const CarriedDefinitions* carried) {
  std::string script;
  for (const std::string& s : tableStatements(table, names, design, addColumnMode, carried)) script += s;
  return script;
}

}  // namespace qb
