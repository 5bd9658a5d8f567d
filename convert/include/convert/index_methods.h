#pragma once

#include <string>

#include "db/source_table.h"

namespace qb {

// What the destination makes of an index of a PostgreSQL access method: InnoDB has only btree.
struct IndexMethod {
  const char* method;  // pg_am.amname
  bool made;           // a btree index over the same columns is made; otherwise it is left out
  const char* what;    // what becomes of it, for its finding; nullptr for btree itself
};

// The row of the method; a method the table does not know gets a btree index, named.
IndexMethod indexMethodOf(const std::string& method);

// Whether the index script makes the index at all.
inline bool madeOnDestination(const SourceIndex& index) { return indexMethodOf(index.method).made; }

}  // namespace qb
