#pragma once

#include <cstdint>
#include <string>

#include "engine/table_conversion.h"
#include "cli/options.h"
#include "cli/progress_board.h"

namespace qb::cli {

// One table as the command line converts it: the steps follow the options, its progress goes on
// the board. The run session keeps the statements the destination does not get.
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
  void statement(StatementRole role, const std::string&) override {
    // Told just before the indexes are sent.
    if (role == StatementRole::Index && sendToTarget() && sendIndexes()) board_.phase(index_, "indexes");
  }
  void failed(const DbError&) override {}

  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override;
  void rowsRead(int64_t count) override { board_.rows(index_, count); }

 private:
  const Options& options_;
  ProgressBoard& board_;
  size_t index_;
};

}  // namespace qb::cli
