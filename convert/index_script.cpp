#include "convert/index_script.h"

namespace qb {

std::string WriteIndexScript(const SourceTable& table, const DestinationNames& names, const TableDesign& design) {
  std::string script;
  for (size_t n = 0; n < table.indexes.size(); ++n) {
    const SourceIndex& index = table.indexes[n];
    // The table script made the primary key's index already.
    if (index.primary) continue;
    std::string columnList;
    for (size_t i = 0; i < index.columns.size(); ++i) {
      if (!columnList.empty()) columnList += ", ";
      columnList += quoted(names.columns.at(index.columns[i].position));
      if (const auto prefix = design.indexPrefixes.at(n).at(i)) columnList += "(" + std::to_string(*prefix) + ")";
    }
    // The source index name keeps its spelling; only the table and column names are normalised.
    script += std::string("CREATE ") + (index.unique ? "UNIQUE" : "") + " INDEX " +
              quoted(fitIdentifier(names.table + "_" + index.name + "_ndx")) + " ON " + quoted(names.table) + " (" +
              columnList + ");\r\n";
  }
  return script;
}

}  // namespace qb
