/*
 * Reports the progress of a run of table copies, either as lines redrawn in place on a terminal or
 * as log lines, text or JSON, that pile up. Callers announce a table, feed its running row count
 * and phase, then end it, which moves its figures from the running list into the done totals. One
 * mutex guards that state; the private line builders and the drawing code take no lock and rely on
 * their caller holding it. Off a terminal a heartbeat thread reads the same state, so finish() or
 * the destructor has to stop it.
 */
#include "cli/progress_board.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

#include "cli/log_lines.h"
#include "cli/terminal_text.h"
#include "db/statement_text.h"

namespace qb::cli {

namespace {

// Limits only the redraws that are not forced, which come from rows(); a started, ended or logged
// line shows at once.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr auto kRowsLogEvery = std::chrono::seconds(5);

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The line cut after `columns` code points of UTF-8.
std::string cut(std::string line, size_t columns) {
  // Zero columns means the width is unknown, and the line stays whole.
  if (columns == 0) return line;
  size_t seen = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // Continuation bytes (10xxxxxx) don't count, so the cut falls on the start of a code point:
    // "aébc" cut at 3 gives "aéb", which is four bytes.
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
  // Rounds to whole seconds before splitting into fields, so 59.6 gives "1:00" and not "0:60". A
  // negative time counts as zero.
  const long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

std::string sizeText(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(std::max<int64_t>(bytes, 0));
  size_t unit = 0;
  // Stops at the last unit, so a huge size stays in PB instead of running past the array.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  // One decimal only for values under 10 above plain bytes: 1536 gives "1.5 kB", 10240 gives "10
  // kB", 500 gives "500 B".
  std::snprintf(buf, sizeof buf, unit > 0 && value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return buf;
}

ProgressBoard::ProgressBoard(std::FILE* out, bool live, size_t tables, size_t columns, Verbosity verbosity,
                             std::chrono::milliseconds heartbeat)
    : out_(out), live_(live && verbosity != Verbosity::Quiet), verbosity_(verbosity), tables_(tables), columns_(columns),
      heartbeat_(heartbeat) {
  // Started in the body, not the initializer list, so the thread finds the fields set above ready.
  // A live board needs no heartbeat, and a zero interval turns it off.
  if (!live_ && verbosity_ != Verbosity::Quiet && heartbeat_.count() > 0)
    beats_ = std::jthread([this](std::stop_token stop) { beat(stop); });
}

ProgressBoard::~ProgressBoard() {
  // Joined here while the members beat() uses still exist. After finish() the thread is no longer
  // joinable, and this does nothing.
  beats_.request_stop();
  if (beats_.joinable()) beats_.join();
}

void ProgressBoard::estimate(int64_t rows, int64_t bytes) {
  std::lock_guard lock(mutex_);
  estimatedRows_ = rows;
  estimatedBytes_ = bytes;
}

// Off a terminal, every heartbeat: each running table that has not had a line for that long, then
// the total.
void ProgressBoard::beat(std::stop_token stop) {
  // Looked at often enough that each table's line comes close to its heartbeat after its start.
  const auto tick = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(100), heartbeat_ / 10);
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate is never true, so the wait ends only at the tick or on a stop request. The
    // mutex is free during the wait, which lets the other methods update the state.
    beatWait_.wait_for(lock, stop, tick, [] { return false; });
    if (stop.stop_requested()) return;
    const Clock::time_point now = Clock::now();
    bool said = false;  // the total follows a table's line, at most every heartbeat
    for (Running& r : running_) {
      // The time is set when the table starts, so its first line comes one heartbeat later. With a
      // heartbeat of 30 s the tick is 3 s, and a line is about 3 s late at most.
      if (now - r.beat < heartbeat_) continue;
      r.beat = now;
      if (jsonLog())
        logEvent("progress", progressJson(r, now));
      else
        log("running " + rowsLine(r, now));
      said = true;
    }
    if (!said || now - totalBeat_ < heartbeat_) continue;
    totalBeat_ = now;
    if (jsonLog())
      logEvent("total", totalJson(now));
    else
      log(totalLine(now));
  }
}

std::string ProgressBoard::rowsLine(const Running& r, Clock::time_point now) const {
  const double elapsed = secondsBetween(r.since, now);
  const double rate = elapsed > 0 ? r.rows / elapsed : 0;
  std::string line = r.table + ": " + r.phase + ", " + std::to_string(r.rows);
  if (std::string_view(r.phase) != "copy") return line + " rows, " + clockText(elapsed) + " elapsed";
  if (r.listed > 0) line += " of " + std::to_string(r.listed);
  char buf[64];
  std::snprintf(buf, sizeof buf, " rows, %.0f rows/s", rate);
  line += buf;
  // 250000 of 1000000 rows in 10 s is 25000 rows/s, so "0:30 left". A table that has reached or
  // passed its listed count gets no time left.
  if (r.listed > 0 && rate > 0 && r.rows < r.listed) line += ", " + clockText((r.listed - r.rows) / rate) + " left";
  return line;
}

nlohmann::ordered_json ProgressBoard::progressJson(const Running& r, Clock::time_point now) const {
  const double elapsed = secondsBetween(r.since, now);
  const double rate = elapsed > 0 ? r.rows / elapsed : 0;
  nlohmann::ordered_json out = {{"table", r.table}, {"phase", r.phase}, {"rows", r.rows}, {"listed_rows", r.listed},
                                {"rows_per_second", std::round(rate)}, {"seconds", std::round(elapsed)}};
  const bool copying = std::string_view(r.phase) == "copy";
  // The key stays in every event, null when no time can be told, so a reader finds the same fields
  // each time.
  out["seconds_left"] = copying && r.listed > 0 && rate > 0 && r.rows < r.listed
                            ? nlohmann::ordered_json(std::round((r.listed - r.rows) / rate))
                            : nlohmann::ordered_json(nullptr);
  return out;
}

ProgressBoard::Total ProgressBoard::total(Clock::time_point now) const {
  Total t{rowsDone_, static_cast<double>(bytesDone_), secondsBetween(start_, now), std::nullopt};
  for (const Running& r : running_) {
    t.rows += r.rows;
    // A running table counts for its listed bytes in proportion to its rows: 250000 of 1000000
    // rows of a 400 MB table add 100 MB. The cap keeps a table with more rows than listed from
    // adding more than its size.
    if (r.listed > 0) t.bytes += static_cast<double>(r.bytes) * std::min(1.0, static_cast<double>(r.rows) / r.listed);
  }
  // By the bytes (rows differ in width from table to table), else by the rows.
  if (estimatedBytes_ > 0 && t.bytes > 0)
    t.left = t.elapsed * (static_cast<double>(estimatedBytes_) - t.bytes) / t.bytes;
  else if (estimatedRows_ > 0 && t.rows > 0)
    t.left = t.elapsed * static_cast<double>(estimatedRows_ - t.rows) / static_cast<double>(t.rows);
  // With 100 of 400 MB done in 60 s, 180 s are left. Once the done part reaches the estimate the
  // result is zero or negative, and no time is given.
  if (t.left && (*t.left <= 0 || done_ >= tables_)) t.left.reset();
  return t;
}

nlohmann::ordered_json ProgressBoard::totalJson(Clock::time_point now) const {
  const Total t = total(now);
  return {{"tables_done", done_},
          {"tables", tables_},
          {"rows", t.rows},
          {"estimated_rows", estimatedRows_},
          {"bytes", static_cast<int64_t>(t.bytes)},
          {"estimated_bytes", estimatedBytes_},
          {"rows_per_second", std::round(t.elapsed > 0 ? t.rows / t.elapsed : 0)},
          {"seconds", std::round(t.elapsed)},
          {"seconds_left", t.left ? nlohmann::ordered_json(std::round(*t.left)) : nlohmann::ordered_json(nullptr)}};
}

// The run as a whole: its tables, rows and bytes done of the estimate, rate, and the time left by
// the bytes (rows differ in width from table to table), else by the rows.
std::string ProgressBoard::totalLine(Clock::time_point now) const {
  const Total t = total(now);
  std::string line = "total: " + std::to_string(done_) + " of " + std::to_string(tables_) + " tables, " + std::to_string(t.rows);
  if (estimatedRows_ > 0) line += " of " + std::to_string(estimatedRows_);
  line += " rows";
  if (estimatedBytes_ > 0) line += ", " + sizeText(static_cast<int64_t>(t.bytes)) + " of " + sizeText(estimatedBytes_);
  // The time left before the rate: on a narrow terminal the line is cut at its end.
  if (t.left) line += ", " + clockText(*t.left) + " left";
  char buf[64];
  std::snprintf(buf, sizeof buf, ", %.0f rows/s, ", t.elapsed > 0 ? t.rows / t.elapsed : 0.0);
  return line + buf + clockText(t.elapsed) + " elapsed";
}

// The caller holds mutex_. On a live board the line waits in pending_ for redraw(), since printing
// it directly would upset the count of lines to climb back over.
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

void ProgressBoard::started(size_t index, const std::string& table, int64_t listedRows, int64_t listedBytes) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  // Added before the quiet check, because stopping() names the running tables even then.
  running_.push_back({index, terminalLine(table), listedRows, listedBytes, 0, now, now, "copy", now});
  if (verbosity_ == Verbosity::Quiet) return;
  if (jsonLog())
    logEvent("table_start", {{"table", table}, {"listed_rows", listedRows}, {"listed_bytes", listedBytes}});
  else if (!live_ || verbosity_ == Verbosity::Verbose)
    log("start " + table);
  else
    redraw(true);
}

void ProgressBoard::rows(size_t index, int64_t rowsRead) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  for (Running& r : running_) {
    if (r.index != index) continue;
    // The count is the table's total so far, so it replaces the old one.
    r.rows = rowsRead;
    if (!live_ && verbosity_ == Verbosity::Verbose && now - r.logged >= kRowsLogEvery) {
      r.logged = now;
      if (jsonLog())
        logEvent("progress", progressJson(r, now));
      else
        log("rows " + rowsLine(r, now));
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
  // The first name brings its own leading blank, giving "rolling back `a`, `b`".
  for (const Running& r : running_) tables += (tables.empty() ? " " : ", ") + ("`" + r.table + "`");
  const std::string line = "stopping: " + (tables.empty() ? std::string("starting no more tables") : "rolling back" + tables) +
                           " ... Ctrl-C again to quit now";
  // Said even when quiet: the user pressed a key and waits for an answer.
  if (jsonLog()) {
    std::vector<std::string> rolling;
    for (const Running& r : running_) rolling.push_back(r.table);
    logEvent("stopping", {{"rolling_back", rolling}});
  } else if (live_) {
    pending_.push_back(line);
    redraw(true);
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
}

void ProgressBoard::ended(size_t index, const TableResult& result) {
  std::lock_guard lock(mutex_);
  for (const Running& r : running_)
    if (r.index == index) bytesDone_ += r.bytes;
  std::erase_if(running_, [&](const Running& r) { return r.index == index; });
  ++done_;
  rowsDone_ += result.rowsWritten;
  // Quiet still lets failures through.
  if (verbosity_ == Verbosity::Quiet && result.status != TableStatus::Failed) return;
  if (jsonLog()) {
    nlohmann::ordered_json end = {{"table", result.table},
                                  {"status", statusName(result.status)},
                                  {"rows_written", result.rowsWritten},
                                  {"seconds", std::round(result.seconds * 1000) / 1000}};
    if (result.status == TableStatus::Failed) end["error_number"] = result.errorNumber, end["error"] = result.errorText;
    if (result.verification) end["verification"] = verificationText(*result.verification);
    logEvent("table_end", end);
  } else if (!live_ || verbosity_ == Verbosity::Verbose) {
    log("end " + endLine(result));
  } else {
    pending_.push_back(endLine(result));
    redraw(true);
  }
}

std::string statementLine(std::string_view text, double seconds, bool ok) {
  // Rows sent as text stay out of the log: the statement up to its values.
  const size_t values = text.find(" VALUES ");
  // The 7 is the length of " VALUES", so "INSERT INTO t VALUES (1)" becomes "INSERT INTO t
  // VALUES".
  if (values != std::string_view::npos) text = text.substr(0, values + 7);
  // A text of several statements or lines on one line.
  std::string flat;
  for (char c : text) {
    const bool blank = c == '\r' || c == '\n' || c == ' ' || c == '\t';
    // A run of blanks becomes one space and leading ones vanish: "a\r\n  b" gives "a b".
    if (!blank || (!flat.empty() && flat.back() != ' ')) flat.push_back(blank ? ' ' : c);
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "sql %.3f s%s: ", seconds, ok ? "" : " (failed)");
  return buf + firstLine(flat, 160);
}

void ProgressBoard::statement(std::string_view text, double seconds, bool ok) {
  std::lock_guard lock(mutex_);
  if (jsonLog())
    logEvent("statement", {{"sql", statementLine(text, seconds, ok)}});
  else
    log(statementLine(text, seconds, ok));
}

void ProgressBoard::finish() {
  beats_.request_stop();
  // Joined before the lock is taken: beat() needs the mutex to come out of its wait, so joining
  // while holding it would deadlock.
  if (beats_.joinable()) beats_.join();
  std::lock_guard lock(mutex_);
  if (!live_) return;
  // With no running tables, the last redraw prints the pending lines and the total alone, which is
  // then erased.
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

// The caller holds mutex_. Pending lines are printed first and not counted in drawnLines_, so they
// stay on screen above the part that the next call overwrites.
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
  // One column short of the width, so that no line wraps: a wrapped one takes two rows, and the
  // next climb would stop too low.
  for (const Running& r : running_) text += cut(liveLine(r, now), columns_ ? columns_ - 1 : 0) + "\n";
  text += cut(totalLine(now), columns_ ? columns_ - 1 : 0);
  text += "\n";
  // The running tables plus the total: three tables make four lines to climb.
  drawnLines_ = running_.size() + 1;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

bool liveTerminal() {
  const char* term = std::getenv("TERM");
  // An unset TERM doesn't rule out live drawing; only "dumb" does.
  return ::isatty(STDERR_FILENO) && !(term && std::string(term) == "dumb");
}

}  // namespace qb::cli
