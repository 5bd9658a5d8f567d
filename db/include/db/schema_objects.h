#pragma once

#include <string>
#include <vector>

#include "db/pg.h"

namespace qb {

// An object of a schema that is no table: a view, a materialized view, a function, a procedure, or
// a sequence no column owns or several tables share. The conversion carries none of them; they are listed with their text.
struct SchemaObject {
  std::string kind;  // "view", "materialized view", "function", "procedure", "sequence"
  std::string schema;
  std::string name;        // a function's with its argument types
  std::string definition;  // its source text
  std::string sharedBy;    // a sequence the defaults of several tables draw on: those tables; else ""
};

// Those of the schemas named, by schema, kind and name; objects of extensions left out. One query.
std::vector<SchemaObject> readSchemaObjects(PgConnection& conn, const std::vector<std::string>& schemas);

}  // namespace qb
