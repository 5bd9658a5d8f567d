#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/table_conversion.h"
#include "cli/options.h"
#include "cli/progress_board.h"

namespace qb::cli {

// One table as the command line converts it: the steps follow the options, the statements the
// destination does not get are kept for the script file or standard output.
class TableJob final : public TableConversion {
 public:
  TableJob(const Options& options, ProgressBoard& board, size_t index)
      : options_(options), board_(board), index_(index) {}

  bool createSchema() const override { return options_.mode != Mode::Empty; }
  bool addColumns() const override { return options_.mode == Mode::AddColumns; }
  bool erase() const override { return options_.mode == Mode::Drop || options_.mode == Mode::Empty; }
  bool copyRows() const override { return options_.data; }
  bool sendIndexes() const override { return options_.indexes == Disposition::Apply; }
  bool sendToTarget() const override { return options_.script.empty(); }
  Conventions conventions() const override { return options_.conventions; }
  void statement(StatementRole role, const std::string& text) override;
  void failed(const DbError& error) override { error_ = error; }

  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override;
  void rowsRead(int64_t count) override;

  // For the script file: every statement of the table itself, as it would have been sent.
  std::string script() const;
  // The table's foreign keys, unless the options leave them out; they follow every table.
  const std::string& constraints() const { return parts_[static_cast<size_t>(StatementRole::Constraint)]; }
  // For standard output: the statements the options say to script rather than apply.
  const std::string& held() const { return held_; }
  const std::optional<DbError>& error() const { return error_; }
  int64_t rows() const { return rows_; }
  // The destination table was dropped (the drop was sent): a stop after it leaves the table empty.
  bool dropped() const { return dropped_; }

 private:
  const Options& options_;
  ProgressBoard& board_;
  size_t index_;
  std::string parts_[4];  // by StatementRole
  std::string held_;
  std::optional<DbError> error_;
  int64_t rows_ = 0;
  bool dropped_ = false;
};

// A statement as a script file holds it: ending in ";" and a line end.
std::string scriptStatement(const std::string& text);

}  // namespace qb::cli
