#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "copy/plan.h"

namespace qb {

// Why a value of that kind, in its source text, cannot be stored, or nullptr. The server would
// refuse these too (strict mode) or round them (more than 30 decimals), but a test here names the
// column and the row. The copy and the stream both check every value with it.
const char* valueRejection(ValueKind kind, std::string_view text);

// Appends raw bytes as a field of LOAD DATA's default format, each special byte escaped.
void appendLoadDataBytes(std::string_view raw, std::string& out);

// Turns one row of PostgreSQL's COPY text format (tab between fields, "\N" for NULL, backslash
// escapes) into what the destination statement reads.
class RowEncoder {
 public:
  explicit RowEncoder(const CopyPlan& plan) : plan_(plan) {}
  virtual ~RowEncoder() = default;
  RowEncoder(const RowEncoder&) = delete;
  RowEncoder& operator=(const RowEncoder&) = delete;

  // Appends the row (row has no line end). Throws DbError naming the column for a value MySQL
  // cannot hold, or for a row that does not match the plan's columns; out may then end with part of
  // the row.
  virtual void encode(std::string_view row, int64_t rowNumber, std::string& out) = 0;
  // The row named by the plan's key (rowName in copy/errors.h), for a failure's message.
  std::string nameOf(std::string_view row, int64_t rowNumber) const;

 protected:
  const CopyPlan& plan_;
};

// LOAD DATA's default input: fields ended by tab, lines by line feed, backslash escapes. Both
// formats escape alike except that MySQL knows no \f and \v and has \0 and \Z.
class LoadDataEncoder final : public RowEncoder {
 public:
  explicit LoadDataEncoder(const CopyPlan& plan);
  void encode(std::string_view row, int64_t rowNumber, std::string& out) override;

 private:
  bool hasBytes_;  // a bytea column: its hex text always needs decoding
};

// One parenthesised row of a multi-row INSERT, followed by a comma: strings escaped by the client
// library for the session's character set, bytes as hex literals.
class InsertEncoder final : public RowEncoder {
 public:
  InsertEncoder(const CopyPlan& plan, MYSQL* mysql) : RowEncoder(plan), mysql_(mysql) {}
  void encode(std::string_view row, int64_t rowNumber, std::string& out) override;

 private:
  MYSQL* mysql_;
  std::string raw_;  // the current field without PostgreSQL's escapes
};

// The row's values as a prepared statement binds them: for each field a 4-byte length in host order
// (kNullValue for NULL) followed by that many bytes, with PostgreSQL's escapes decoded and bytea as
// its bytes. Nothing is quoted or escaped: the values travel apart from the statement text.
class BindEncoder final : public RowEncoder {
 public:
  static constexpr uint32_t kNullValue = 0xFFFFFFFF;
  explicit BindEncoder(const CopyPlan& plan) : RowEncoder(plan) {}
  void encode(std::string_view row, int64_t rowNumber, std::string& out) override;
};

}  // namespace qb
