#include "session_table.h"


#include "convert/names.h"
#include "convert/table_script.h"
#include "engine/verify_table.h"

namespace qb {

std::string scriptStatement(const std::string& text) {
  const size_t last = text.find_last_not_of(" \r\n\t");
  if (last == std::string::npos) return {};
  std::string out = text.substr(0, last + 1);
  if (out.back() != ';') out.push_back(';');
  out.append(text, last + 1, std::string::npos);
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

void SessionTable::statement(StatementRole role, const std::string& text) {
  door_.statement(role, text);
  // The foreign keys are kept as data from the table's plan once it converted.
  if (role == StatementRole::Constraint) return;
  // The table script is worked out in every mode; it is sent only where the mode creates.
  if (role == StatementRole::Schema && !createSchema()) return;
  if (role == StatementRole::Index && settings_.indexes == Disposition::None) return;
  // Told just before it is sent.
  if (role == StatementRole::Erase && sendToTarget() && settings_.mode == Mode::Drop) dropped_ = true;
  if (settings_.dryRun) {
    parts_[static_cast<size_t>(role)] += scriptStatement(text);
    return;
  }
  if (role == StatementRole::Index && settings_.indexes == Disposition::Script) held_ += scriptStatement(text);
}

std::string SessionTable::script() const {
  // In the order the destination would get them: the table script is built before the erase.
  std::string text = parts_[static_cast<size_t>(StatementRole::Erase)];
  text.append(parts_[static_cast<size_t>(StatementRole::Schema)]);
  if (settings_.data && !text.empty()) text.append("-- the rows are copied here\n");
  text.append(parts_[static_cast<size_t>(StatementRole::Index)]);
  return text;
}

void SessionTable::planned(const TablePlan& plan) {
  door_.planned(plan);
  if (!recording_ || !sendToTarget()) return;
  const auto marks = recording_->marks.find(plan.source.oid);
  target_ = plan.names.table;
  source_ = plan.source.schema + "." + plan.source.name;
  fingerprint_ = tableFingerprint(marks == recording_->marks.end() ? std::string() : marks->second,
                                  BuildTableScript(plan.source, plan.names, plan.design, false, &plan.carried));
  const RecordedTable* earlier = recording_->state.recorded(target_);
  // A table that is there already and that no earlier run recorded is not this tool's to make
  // again: create mode fails it as ever, and nothing records it for a later --resume to drop.
  if (!(settings_.resume && earlier) && door_.createSchema() && !door_.erase() && !door_.addColumns() &&
      recording_->state.wasThere(target_)) {
    target_.clear();
    return;
  }
  const std::map<std::string, uint64_t>& parts = recording_->state.parts(target_);
  if (settings_.resume) {
    if (earlier) {
      // The marks say only that the table was not rewritten or redefined; whether its rows are
      // still the source's is asked of the rows themselves, at this run's moment.
      if (earlier->stage != RunStage::Copying && earlier->fingerprint == fingerprint_ &&
          destinationHasTable(recording_->target, target_) &&
          VerifyTable(recording_->source, recording_->target, plan).rowsEqual)
        kept_ = earlier->rows;
      else if (!parts.empty() && earlier->fingerprint == fingerprint_ && destinationHasTable(recording_->target, target_))
        ranges_ = parts;  // stopped between its ranges: the rows are the committed ranges' own
      else
        redo_ = true;  // this run's own table, half filled or from another source: made again
    }
  }
  if (kept_) return;
  if (ranges_.empty() && !parts.empty()) RunState::forgetParts(recording_->target, target_);
  RunState::record(recording_->target, target_, "", source_, fingerprint_, RunStage::Copying, 0);
}

// In the range's transaction, on the session that copies it.
void SessionTable::rangeStored(MyConnection& target, const std::string& part, uint64_t rows) {
  if (recording_ && !target_.empty()) RunState::record(target, target_, part, source_, fingerprint_, RunStage::Copied, rows);
}

// In the copy's transaction: the step commits with the rows. A table copied in ranges is told once
// its last range and its indexes are done.
void SessionTable::rowsStored(uint64_t rows) {
  door_.rowsStored(rows);
  if (recording_ && !target_.empty())
    RunState::record(recording_->target, target_, "", source_, fingerprint_, RunStage::Copied, rows);
}

}  // namespace qb
