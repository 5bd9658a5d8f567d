#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qb {

// A schema rowset read into memory: named columns, rows of text values (nullopt for NULL).
// Booleans are "1" / "0". Read forward with a cursor, or by index.
class Rowset {
 public:
  using Row = std::vector<std::optional<std::string>>;

  Rowset() = default;
  explicit Rowset(std::vector<std::string> columns) : columns_(std::move(columns)) {}

  const std::vector<std::string>& columns() const { return columns_; }
  const std::vector<Row>& rows() const { return rows_; }
  void addRow(Row row) { rows_.push_back(std::move(row)); }

  // Ordinal of a column; throws DbError(err::kItemNotFound) for an unknown name.
  size_t ordinal(const std::string& column) const;

  // Forward reading over the rows.
  bool eof() const { return pos_ >= rows_.size(); }
  void moveNext() { ++pos_; }
  // Value of the current row; throws DbError(err::kNoCurrentRow) at EOF.
  const std::optional<std::string>& field(size_t ordinal) const;
  const std::optional<std::string>& field(const std::string& column) const { return field(ordinal(column)); }
  // The value as text; throws DbError(err::kInvalidUseOfNull) for NULL.
  const std::string& text(const std::string& column) const;
  // The value as a Boolean; NULL counts as false.
  bool boolean(const std::string& column) const;

 private:
  std::vector<std::string> columns_;
  std::vector<Row> rows_;
  size_t pos_ = 0;
};

}  // namespace qb
