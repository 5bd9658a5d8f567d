#pragma once

#include <string_view>

namespace qb {

// How a table's rows reach the destination, chosen at the start of each table from what the
// session allows.
enum class CopyPath {
  LoadData,        // LOAD DATA LOCAL INFILE fed from memory
  BulkInsert,      // MariaDB: one prepared INSERT executed once per batch over an array of rows
  PreparedInsert,  // MySQL: a prepared multi-row INSERT, parsed once per table
  TextInsert,      // multi-row INSERT text, the last resort
};

std::string_view copyPathName(CopyPath path);

}  // namespace qb
