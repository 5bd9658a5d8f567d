#include "session_table.h"

#include <charconv>

#include "convert/names.h"
#include "db/identifier.h"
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

namespace {

uint64_t sourceRows(PgConnection& source, const SourceTable& table) {
  PgResult r = source.exec("SELECT count(*) FROM " + quoteIdentifier(table.schema, '"') + "." +
                           quoteIdentifier(table.name, '"'));
  uint64_t count = 0;
  const std::string_view v = r.value(0, 0);
  std::from_chars(v.data(), v.data() + v.size(), count);
  return count;
}

}  // namespace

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
  if (settings_.resume) {
    if (earlier) {
      // The marks say only that the table was not rewritten or redefined; whether its rows are
      // still the source's is asked of the rows themselves, at this run's moment.
      if (earlier->stage != RunStage::Copying && earlier->fingerprint == fingerprint_ &&
          destinationHasTable(recording_->target, target_) && sourceRows(recording_->source, plan.source) == earlier->rows &&
          VerifyTable(recording_->source, recording_->target, plan).rowsEqual)
        kept_ = earlier->rows;
      else
        redo_ = true;  // this run's own table, half filled or from another source: made again
    }
  }
  if (kept_) return;
  RunState::record(recording_->target, target_, "", source_, fingerprint_, RunStage::Copying, 0);
}

// In the copy's transaction: the step commits with the rows.
void SessionTable::rowsStored(uint64_t rows) {
  door_.rowsStored(rows);
  if (recording_ && !target_.empty())
    RunState::record(recording_->target, target_, "", source_, fingerprint_, RunStage::Copied, rows);
}

}  // namespace qb
