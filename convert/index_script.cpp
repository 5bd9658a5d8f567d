#include "convert/index_script.h"

namespace qb {

namespace {

// The predicate on one line: the script's comment must not run into the statement after it.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

std::string indexName(const DestinationNames& names, const SourceIndex& index) {
  return names.index(index.name);
}

std::string indexColumnList(const DestinationNames& names, const TableDesign& design, const SourceTable& table,
                            size_t n) {
  const SourceIndex& index = table.indexes.at(n);
  std::string columnList;
  for (size_t i = 0; i < index.columns.size(); ++i) {
    if (!columnList.empty()) columnList += ", ";
    columnList += quoted(names.columns.at(index.columns[i].position));
    if (const auto prefix = design.indexPrefixes.at(n).at(i)) columnList += "(" + std::to_string(*prefix) + ")";
  }
  return columnList;
}

std::string WriteIndexScript(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                             const CarriedDefinitions* carried) {
  std::string script;
  for (size_t n = 0; n < table.indexes.size(); ++n) {
    const SourceIndex& index = table.indexes[n];
    // The table script made the primary key's index already, and the counter's.
    if (index.primary || design.counterIndex == n) continue;
    // MySQL has no partial index. A partial unique index would refuse rows PostgreSQL takes (those
    // outside its condition): it becomes a plain index over the same columns.
    const bool unique = index.unique && index.predicate.empty();
    if (index.unique && !unique)
      script += "-- " + quoted(indexName(names, index)) + ": unique in PostgreSQL only WHERE " +
                oneLine(index.predicate) + "; MySQL has no partial index, so it is a plain one\r\n";
    script += std::string("CREATE ") + (unique ? "UNIQUE" : "") + " INDEX " + quoted(indexName(names, index)) +
              " ON " + quoted(names.table) + " (" + indexColumnList(names, design, table, n) + ");\r\n";
  }
  if (carried)
    for (const std::string& statement : carried->expressionIndexes) script += statement + "\r\n";
  return script;
}

}  // namespace qb
