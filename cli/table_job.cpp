#include "table_job.h"

#include "cli/stop.h"

namespace qb::cli {

std::string scriptStatement(const std::string& text) {
  const size_t last = text.find_last_not_of(" \r\n\t");
  if (last == std::string::npos) return {};
  std::string out = text.substr(0, last + 1);
  if (out.back() != ';') out.push_back(';');
  out.append(text, last + 1, std::string::npos);
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

void TableJob::statement(StatementRole role, const std::string& text) {
  // The table script is worked out in every mode; it is sent only where the mode creates.
  if (role == StatementRole::Schema && !createSchema()) return;
  if (role == StatementRole::Index && options_.indexes == Disposition::None) return;
  // Told just before it is sent.
  if (role == StatementRole::Erase && sendToTarget() && options_.mode == Mode::Drop) dropped_ = true;
  if (role == StatementRole::Index && sendToTarget() && sendIndexes()) board_.phase(index_, "indexes");
  if (role == StatementRole::Constraint) {
    // Sent, printed or written once every table is done, whichever the options say.
    if (options_.constraints != Disposition::None) parts_[static_cast<size_t>(role)] += scriptStatement(text);
    return;
  }
  if (!options_.script.empty()) {
    parts_[static_cast<size_t>(role)] += scriptStatement(text);
    return;
  }
  if (role == StatementRole::Index && options_.indexes == Disposition::Script) held_ += scriptStatement(text);
}

std::string TableJob::script() const {
  // In the order the destination would get them: the table script is built before the erase.
  std::string text = parts_[static_cast<size_t>(StatementRole::Erase)];
  text.append(parts_[static_cast<size_t>(StatementRole::Schema)]);
  if (options_.data && !text.empty()) text.append("-- the rows are copied here\n");
  text.append(parts_[static_cast<size_t>(StatementRole::Index)]);
  return text;
}

bool TableJob::stopRequested() const { return cli::stopRequested(); }

void TableJob::rowsRead(int64_t count) {
  rows_ = count;
  board_.rows(index_, count);
}

}  // namespace qb::cli
