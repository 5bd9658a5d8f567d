#include "convert/index_script.h"

#include "convert/names.h"
#include "db/catalogue.h"

namespace qb {

namespace {

std::string indexStatement(const std::string& normalisedName, const std::string& indexName,
                           const std::string& columnList) {
  // The source index name keeps its spelling; only the table and column names are normalised.
  return "CREATE  INDEX " + quoted(normalisedName + "_" + indexName + "_ndx") + " ON " + quoted(normalisedName) +
         " (" + columnList + ");\r\n";
}

}  // namespace

std::string WriteIndexScript(PgConnection& cnnSource, const std::string& sTable, const std::string& normalisedName) {
  std::string script;
  Rowset indexes = indexesRowset(cnnSource, sTable);
  std::string indexName;
  std::string columnList;
  while (!indexes.eof()) {
    if (indexName.empty()) indexName = indexes.text("INDEX_NAME");
    if (!columnList.empty()) columnList += ", ";
    columnList += quoted(convert(indexes.text("COLUMN_NAME")));
    indexes.moveNext();

    // A run of equal names is one index; a null name does not end the run.
    bool groupEnd = indexes.eof();
    if (!groupEnd) {
      const auto& next = indexes.field("INDEX_NAME");
      groupEnd = next && *next != indexName;
    }
    if (groupEnd) {
      script += indexStatement(normalisedName, indexName, columnList);
      columnList.clear();
      if (!indexes.eof()) indexName = indexes.text("INDEX_NAME");
    }
  }
  return script;
}

}  // namespace qb
