#include "engine/auto_increment.h"

#include <string>
#include <vector>

#include "db/sequence.h"

namespace qb {

void CarryAutoIncrement(PgConnection& cnnSource, MyConnection& cnnTarget, const SourceTable& source,
                        const DestinationNames& names, const TableDesign& design) {
  for (size_t i = 0; i < source.columns.size(); ++i) {
    if (source.columns[i].sequence.empty() || design.columnTypes.at(i).find("auto_increment") == std::string::npos)
      continue;
    const int64_t next = nextSequenceValue(cnnSource, source.columns[i].sequence);
    MyResult largest = cnnTarget.query("SELECT MAX(" + quoted(names.columns.at(i)) + ") FROM " + quoted(names.table));
    std::vector<std::optional<std::string>> row;
    const bool hasRows = largest.next(row) && !row.empty() && row[0];
    if (hasRows && next <= std::stoll(*row[0])) return;
    cnnTarget.execute("ALTER TABLE " + quoted(names.table) + " AUTO_INCREMENT = " + std::to_string(next));
    // MySQL keeps one counter a table.
    return;
  }
}

}  // namespace qb
