#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/run_settings.h"
#include "engine/run_state.h"
#include "engine/table_conversion.h"

namespace qb {

// Where a table sent to the destination records its steps: the worker's destination session, what
// an earlier run recorded, the source's change marks read before the snapshot.
struct TableRecording {
  PgConnection& source;
  MyConnection& target;
  const RunState& state;
  const std::map<uint32_t, std::string>& marks;
};

// One table of a run session: the door's conversion (its answers, its areas and progress), with
// the statements the destination does not get kept for the script file or standard output.
class SessionTable final : public TableConversion {
 public:
  SessionTable(TableConversion& door, const RunSettings& settings, const TableRecording* recording = nullptr)
      : door_(door), settings_(settings), recording_(recording) {}

  // A table an earlier run finished (with --resume) keeps its rows: nothing is created, emptied or
  // copied, and it gets the indexes it lacks. One it left unfinished is dropped or emptied first.
  bool createSchema() const override { return !kept_ && door_.createSchema(); }
  bool addColumns() const override { return door_.addColumns(); }
  bool erase() const override { return !kept_ && (redo_ || door_.erase()); }
  bool copyRows() const override { return !kept_ && door_.copyRows(); }
  bool sendIndexes() const override { return door_.sendIndexes(); }
  bool sendToTarget() const override { return door_.sendToTarget(); }
  Conventions conventions() const override { return door_.conventions(); }
  void statement(StatementRole role, const std::string& text) override;
  void failed(const DbError& error) override { door_.failed(error); }
  void setProgress(int value) override { door_.setProgress(value); }
  void yield() override { door_.yield(); }
  bool stopRequested() const override { return door_.stopRequested(); }
  void rowsRead(int64_t count) override {
    rows_ = count;
    door_.rowsRead(count);
  }
  void planned(const TablePlan& plan) override;
  void rowsStored(uint64_t count) override;

  // For the script file: every statement of the table itself, as it would have been sent.
  std::string script() const;
  // For standard output: the statements the settings say to script rather than apply.
  const std::string& held() const { return held_; }
  int64_t rows() const { return rows_; }
  // The destination table was dropped (the drop was sent): a stop after it leaves the table empty.
  bool dropped() const { return dropped_; }
  // The rows an earlier run copied and this one kept; none when this run copied them.
  std::optional<uint64_t> keptRows() const { return kept_; }

 private:
  TableConversion& door_;
  const RunSettings& settings_;
  std::string parts_[3];  // Erase, Schema, Index
  std::string held_;
  int64_t rows_ = 0;
  bool dropped_ = false;
  const TableRecording* recording_;
  std::string target_, source_, fingerprint_;  // as recorded, once planned
  std::optional<uint64_t> kept_;
  bool redo_ = false;
};

// A statement as a script file holds it: ending in ";" and a line end.
std::string scriptStatement(const std::string& text);

}  // namespace qb
