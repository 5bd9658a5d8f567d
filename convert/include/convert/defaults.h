#pragma once

#include <string>

#include "db/rowset.h"

namespace qb {

// The columns catalogue of one table, read once and looked up per column.
class ColumnCatalogue {
 public:
  explicit ColumnCatalogue(Rowset columns) : columns_(std::move(columns)) {}
  // The catalogue row of a column, by its name as the source reports it. Throws
  // DbError(err::kNoCurrentRow) when the catalogue has no row for it.
  const Rowset::Row& row(const std::string& columnName) const;
  const Rowset& rowset() const { return columns_; }

 private:
  Rowset columns_;
};

// The value of the column's DEFAULT clause for MySQL, or "" for none. Throws DbError when the
// column has no catalogue row, or has a default whose text is NULL.
std::string TranslateColumnDefault(const ColumnCatalogue& catalogue, const std::string& columnName,
                                   const std::string& typeText);

// The text processing alone, from PostgreSQL's default expression and the column's type text.
std::string translateDefaultText(const std::string& defaultText, const std::string& typeText);

}  // namespace qb
