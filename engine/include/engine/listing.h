#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pg.h"

namespace qb {

// A table as the listing offers it.
struct ListedTable {
  std::string schema;
  std::string name;             // as listed: reached on the search path
  std::optional<int64_t> rows;  // none until counted, or when its count failed
};

// The tables the listing offers, in its order, without their counts. Throws DbError.
std::vector<ListedTable> ListedTables(PgConnection& cnnSource);

// Their names only.
std::vector<std::string> ListedTableNames(PgConnection& cnnSource);

// The listing's count of a table's rows. Throws DbError.
int64_t countListedRows(PgConnection& cnnSource, const ListedTable& table);

}  // namespace qb
