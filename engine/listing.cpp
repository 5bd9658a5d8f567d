#include "engine/listing.h"

#include "db/catalogue.h"
#include "db/rowset.h"

namespace qb {

namespace {

constexpr size_t kSchemaPosition = 1;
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

std::vector<ListedTable> ListedTables(PgConnection& cnnSource) {
  std::vector<ListedTable> tables;
  for (Rowset rows = tablesRowset(cnnSource); !rows.eof(); rows.moveNext())
    if (listable(rows)) tables.push_back({rows.field(kSchemaPosition).value_or(""), *rows.field(kNamePosition), std::nullopt});
  return tables;
}

std::vector<std::string> ListedTableNames(PgConnection& cnnSource) {
  std::vector<std::string> names;
  for (ListedTable& table : ListedTables(cnnSource)) names.push_back(std::move(table.name));
  return names;
}

int64_t countListedRows(PgConnection& cnnSource, const ListedTable& table) {
  return countRows(cnnSource, TableRef::listed(table.name));
}

}  // namespace qb
