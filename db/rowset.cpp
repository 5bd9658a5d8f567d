/*
 * Reads values from rows held in memory, at the current row, and throws on an unknown column or a
 * missing row.
 */
#include "db/rowset.h"

#include "db/error.h"

namespace qb {

// Names match exactly, case included, and the first of several equal names wins.
size_t Rowset::ordinal(const std::string& column) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == column) return i;
  throw errorFor(err::kItemNotFound);
}

const std::optional<std::string>& Rowset::field(size_t ordinal) const {
  if (eof())
    throw errorFor(err::kNoCurrentRow);
  if (ordinal >= columns_.size())
    throw errorFor(err::kItemNotFound);
  return rows_[pos_][ordinal];
}

const std::string& Rowset::text(const std::string& column) const {
  const auto& v = field(column);
  if (!v) throw errorFor(err::kInvalidUseOfNull);
  return *v;
}

bool Rowset::boolean(const std::string& column) const {
  // NULL and other spellings such as "TRUE" count as false.
  const auto& v = field(column);
  return v && (*v == "1" || *v == "t" || *v == "true");
}

}  // namespace qb
