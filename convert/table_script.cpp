#include "convert/table_script.h"

#include "convert/defaults.h"
#include "convert/names.h"
#include "convert/types.h"
#include "db/catalogue.h"

namespace qb {

namespace {

constexpr const char* kCrLf = "\r\n";

std::string columnLine(const FieldInfo& field, const ColumnCatalogue& catalogue) {
  const std::string typeText = MapColumnType(field);
  std::string line = kCrLf;
  line += " " + quoted(convert(field.name)) + " " + typeText;
  line += (field.attributes & adFldIsNullable) ? " NULL" : " NOT NULL ";
  // The catalogue is looked up by the column's source name, not the normalised one.
  const std::string defaultText = TranslateColumnDefault(catalogue, field.name, typeText);
  if (!defaultText.empty()) line += " DEFAULT " + defaultText;
  return line;
}

// Key columns go through convert like the column lines, so the key names the columns the script
// creates.
std::string primaryKeyList(PgConnection& cnnSource, const std::string& sTable) {
  Rowset keys = primaryKeysRowset(cnnSource, sTable);
  std::string list;
  for (; !keys.eof(); keys.moveNext()) {
    if (!list.empty()) list += ",";
    list += quoted(convert(keys.text("COLUMN_NAME")));
  }
  return list;
}

}  // namespace

TableScript BuildTableScript(PgConnection& cnnSource, const std::string& sTable, bool addColumnMode) {
  TableScript table;
  table.sourceName = sTable;
  table.normalisedName = convert(sTable);
  const std::string target = quoted(table.normalisedName);

  // The source is read under its listed name; only the destination uses the normalised one.
  table.fields = describeTable(cnnSource, sTable);
  const ColumnCatalogue catalogue(columnsRowset(cnnSource, sTable));

  std::string& s = table.script;
  if (addColumnMode) {
    // Adds the source's columns to a destination table that exists already: no CREATE TABLE.
    for (const FieldInfo& field : table.fields) {
      s += "ALTER TABLE " + target + " ADD COLUMN ";
      s += columnLine(field, catalogue);
      s += ";";
      s += kCrLf;
    }
  } else {
    s = "CREATE TABLE " + target + " ( ";
    bool columnWritten = false;
    for (const FieldInfo& field : table.fields) {
      if (columnWritten) s += ",";
      columnWritten = true;
      s += columnLine(field, catalogue);
    }
    s += ");";
    s += kCrLf;
  }

  const std::string keyList = primaryKeyList(cnnSource, sTable);
  if (!keyList.empty()) {
    s += "ALTER TABLE " + target + " ADD PRIMARY KEY (" + keyList + ");";
    s += kCrLf;
  }
  return table;
}

}  // namespace qb
