#include "convert/index_script.h"

namespace qb {

std::string WriteIndexScript(const SourceTable& table, const DestinationNames& names) {
  std::string script;
  for (const SourceIndex& index : table.indexes) {
    std::string columnList;
    for (const KeyColumn& column : index.columns) {
      if (!columnList.empty()) columnList += ", ";
      columnList += quoted(names.columns.at(column.position));
    }
    // The source index name keeps its spelling; only the table and column names are normalised.
    script += "CREATE  INDEX " + quoted(names.table + "_" + index.name + "_ndx") + " ON " + quoted(names.table) +
              " (" + columnList + ");\r\n";
  }
  return script;
}

}  // namespace qb
