#include "engine/listing.h"

#include "db/catalogue.h"
#include "db/rowset.h"

namespace qb {

namespace {

constexpr size_t kNamePosition = 2;
constexpr size_t kTypePosition = 3;

// Tables whose names begin with "MSys" are the system tables of a desktop database and are never
// offered; the test is case-sensitive, so "msys..." is an ordinary table.
bool listable(const Rowset& tables) {
  const auto& name = tables.field(kNamePosition);
  const auto& type = tables.field(kTypePosition);
  return type && *type == "TABLE" && name && !name->starts_with("MSys");
}

}  // namespace

std::vector<std::string> ListedTableNames(PgConnection& cnnSource) {
  std::vector<std::string> names;
  for (Rowset tables = tablesRowset(cnnSource); !tables.eof(); tables.moveNext())
    if (listable(tables)) names.push_back(tables.text("TABLE_NAME"));
  return names;
}

}  // namespace qb
