#include "db/rowset.h"

#include "db/error.h"

namespace qb {

size_t Rowset::ordinal(const std::string& column) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == column) return i;
  throw DbError(err::kItemNotFound,
                "Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

const std::optional<std::string>& Rowset::field(size_t ordinal) const {
  if (eof())
    throw DbError(err::kNoCurrentRow,
                  "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
                  "requires a current record.");
  if (ordinal >= columns_.size())
    throw DbError(err::kItemNotFound,
                  "Item cannot be found in the collection corresponding to the requested name or ordinal.");
  return rows_[pos_][ordinal];
}

const std::string& Rowset::text(const std::string& column) const {
  const auto& v = field(column);
  if (!v) throw DbError(err::kInvalidUseOfNull, "Invalid use of Null");
  return *v;
}

bool Rowset::boolean(const std::string& column) const {
  const auto& v = field(column);
  return v && (*v == "1" || *v == "t" || *v == "true");
}

}  // namespace qb
