#include "cli/progress_board.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "cli/terminal_text.h"
#include "db/statement_text.h"

namespace qb::cli {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr auto kRowsLogEvery = std::chrono::seconds(5);

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The line cut after `columns` code points of UTF-8.
std::string cut(std::string line, size_t columns) {
  if (columns == 0) return line;
  size_t seen = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (seen++ == columns) {
      line.resize(i);
      break;
    }
  }
  return line;
}

std::string endLine(const TableResult& r) {
  // A dry run moves no rows: their count would read as a table left empty.
  const std::string rows = r.status == TableStatus::Scripted ? "" : ", " + std::to_string(r.rowsWritten) + " rows";
  std::string line = r.table + ": " + statusName(r.status) + rows + " in ";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", r.seconds);
  line += buf;
  // The number only: the summary lists the whole text once.
  if (r.status == TableStatus::Failed) line += " (" + failureTag(r.errorNumber, r.errorText) + ")";
  return terminalLine(line);
}

}  // namespace

std::string clockText(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

ProgressBoard::ProgressBoard(std::FILE* out, bool live, size_t tables, size_t columns, Verbosity verbosity)
    : out_(out), live_(live && verbosity != Verbosity::Quiet), verbosity_(verbosity), tables_(tables), columns_(columns) {}

void ProgressBoard::log(const std::string& text) {
  const std::string line = terminalLine(text);
  if (live_) {
    pending_.push_back(utcNow() + " " + line);
    redraw(true);
  } else {
    std::fprintf(out_, "%s %s\n", utcNow().c_str(), line.c_str());
    std::fflush(out_);
  }
}

void ProgressBoard::started(size_t index, const std::string& table, int64_t listedRows) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  running_.push_back({index, terminalLine(table), listedRows, 0, now, now, "copy"});
  if (verbosity_ == Verbosity::Quiet) return;
  if (!live_ || verbosity_ == Verbosity::Verbose)
    log("start " + table);
  else
    redraw(true);
}

void ProgressBoard::rows(size_t index, int64_t rowsRead) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  for (Running& r : running_) {
    if (r.index != index) continue;
    r.rows = rowsRead;
    if (!live_ && verbosity_ == Verbosity::Verbose && now - r.logged >= kRowsLogEvery) {
      r.logged = now;
      const double elapsed = secondsBetween(r.since, now);
      char buf[96];
      std::snprintf(buf, sizeof buf, ": %lld rows, %.0f rows/s", static_cast<long long>(rowsRead),
                    elapsed > 0 ? rowsRead / elapsed : 0.0);
      log("rows " + r.table + buf);
    }
  }
  if (live_) redraw(false);
}

void ProgressBoard::phase(size_t index, const char* name) {
  std::lock_guard lock(mutex_);
  for (Running& r : running_)
    if (r.index == index) r.phase = name;
  if (live_) redraw(true);
}

void ProgressBoard::stopping() {
  std::lock_guard lock(mutex_);
  std::string tables;
  for (const Running& r : running_) tables += (tables.empty() ? " " : ", ") + ("`" + r.table + "`");
  const std::string line = "stopping: " + (tables.empty() ? std::string("starting no more tables") : "rolling back" + tables) +
                           " ... Ctrl-C again to quit now";
  // Said even when quiet: the user pressed a key and waits for an answer.
  if (live_) {
    pending_.push_back(line);
    redraw(true);
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
}

void ProgressBoard::ended(size_t index, const TableResult& result) {
  std::lock_guard lock(mutex_);
  std::erase_if(running_, [&](const Running& r) { return r.index == index; });
  ++done_;
  rowsDone_ += result.rowsWritten;
  if (verbosity_ == Verbosity::Quiet && result.status != TableStatus::Failed) return;
  if (!live_ || verbosity_ == Verbosity::Verbose) {
    log("end " + endLine(result));
  } else {
    pending_.push_back(endLine(result));
    redraw(true);
  }
}

std::string statementLine(std::string_view text, double seconds, bool ok) {
  // Rows sent as text stay out of the log: the statement up to its values.
  const size_t values = text.find(" VALUES ");
  if (values != std::string_view::npos) text = text.substr(0, values + 7);
  // A text of several statements or lines on one line.
  std::string flat;
  for (char c : text) {
    const bool blank = c == '\r' || c == '\n' || c == ' ' || c == '\t';
    if (!blank || (!flat.empty() && flat.back() != ' ')) flat.push_back(blank ? ' ' : c);
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "sql %.3f s%s: ", seconds, ok ? "" : " (failed)");
  return buf + firstLine(flat, 160);
}

void ProgressBoard::statement(std::string_view text, double seconds, bool ok) {
  std::lock_guard lock(mutex_);
  log(statementLine(text, seconds, ok));
}

void ProgressBoard::finish() {
  std::lock_guard lock(mutex_);
  if (!live_) return;
  running_.clear();
  redraw(true);
  // The total line goes too: the summary follows.
  if (drawnLines_) std::fprintf(out_, "\x1b[%zuA\x1b[J", drawnLines_);
  drawnLines_ = 0;
  std::fflush(out_);
}

std::string ProgressBoard::liveLine(const Running& r, Clock::time_point now) const {
  const double elapsed = secondsBetween(r.since, now);
  const double rate = elapsed > 0 ? r.rows / elapsed : 0;
  char buf[160];
  std::snprintf(buf, sizeof buf, "  %lld rows  %.0f rows/s", static_cast<long long>(r.rows), rate);
  std::string line = "  " + r.table + "  " + r.phase;
  // Past the copy the rows stand still: their rate and the time left would mislead.
  if (std::string_view(r.phase) != "copy") return line + "  " + std::to_string(r.rows) + " rows";
  line += buf;
  if (r.listed > 0) {
    const double share = std::min(100.0, 100.0 * static_cast<double>(r.rows) / static_cast<double>(r.listed));
    std::snprintf(buf, sizeof buf, "  %3.0f%%", share);
    line += buf;
    if (rate > 0 && r.rows < r.listed) line += "  " + clockText((r.listed - r.rows) / rate) + " left";
  }
  return line;
}

void ProgressBoard::redraw(bool force) {
  const Clock::time_point now = Clock::now();
  if (!force && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  std::string text;
  // Back over the live lines drawn last time, then clear to the end of the screen.
  if (drawnLines_) text += "\x1b[" + std::to_string(drawnLines_) + "A";
  text += "\r\x1b[J";
  for (const std::string& line : pending_) text += line + "\n";
  pending_.clear();
  for (const Running& r : running_) text += cut(liveLine(r, now), columns_ ? columns_ - 1 : 0) + "\n";
  int64_t rows = rowsDone_;
  for (const Running& r : running_) rows += r.rows;
  const double elapsed = secondsBetween(start_, now);
  char buf[200];
  std::snprintf(buf, sizeof buf, "total: %zu of %zu tables, %lld rows, %.0f rows/s, %s elapsed", done_, tables_,
                static_cast<long long>(rows), elapsed > 0 ? rows / elapsed : 0.0, clockText(elapsed).c_str());
  text += cut(buf, columns_ ? columns_ - 1 : 0);
  text += "\n";
  drawnLines_ = running_.size() + 1;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

bool liveTerminal() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDERR_FILENO) && !(term && std::string(term) == "dumb");
}

}  // namespace qb::cli
