#pragma once

#include <string>

#include "db/dialect.h"
#include "db/source_table.h"

namespace qb {

// What a column PostgreSQL compares otherwise than byte by byte (citext, a nondeterministic ICU
// collation) is compared by on the destination.
struct ColumnCollation {
  std::string collation;  // the column's own collation; "" for the table's binary one
  std::string change;     // why no MySQL collation compares as the source does; "" where one does
};

ColumnCollation columnCollation(const SourceColumn& column, const DialectRules& rules);

}  // namespace qb
