#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "cli/report.h"

namespace qb::cli {

// What the run shows while it works, from any job's thread. On a terminal: one live line per running
// table (its step, rows, rows/s, share of the listed count and time left) and a total line (tables,
// rows and bytes done of the estimate, rate and the run's time left), redrawn in place, with a line
// kept for every table that ends. Elsewhere: one log line per table start and end, and every
// `heartbeat` a line per running table and one of the total, so that a log shows a long copy alive
// (or stalled). Verbose adds the log lines on a terminal too (above the live lines) and, elsewhere,
// a line of a running table's rows every few seconds; quiet shows only the tables that fail.
class ProgressBoard {
 public:
  // columns: the terminal's width; live lines are cut to it, since a wrapped line would throw the
  // redrawing off (0: no limit).
  ProgressBoard(std::FILE* out, bool live, size_t tables, size_t columns = 0,
                Verbosity verbosity = Verbosity::Normal, std::chrono::milliseconds heartbeat = std::chrono::seconds(30));
  ~ProgressBoard();
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  // The whole run's listed rows and the source's bytes of its tables, which the total's time left
  // is reckoned by.
  void estimate(int64_t rows, int64_t bytes);
  // listedBytes: the table's size on the source; its share of it counts as done as its rows are read.
  void started(size_t index, const std::string& table, int64_t listedRows, int64_t listedBytes = 0);
  void rows(size_t index, int64_t rowsRead);
  // The step a running table is on: "copy" from its start, then "indexes", "verify".
  void phase(size_t index, const char* name);
  // What a stop does now, at once: the tables rolled back, and that a second Ctrl-C quits.
  void stopping();
  void ended(size_t index, const TableResult& result);
  // A statement sent to the destination and its time, as a log line (verbose runs).
  void statement(std::string_view text, double seconds, bool ok);
  // Clears the live lines before the summary; no heartbeat after it.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  struct Running {
    size_t index;
    std::string table;
    int64_t listed;
    int64_t bytes;  // listed on the source
    int64_t rows;
    Clock::time_point since;
    Clock::time_point logged;  // the last rows line, when verbose
    const char* phase;         // a literal
    Clock::time_point beat;    // the last heartbeat line
  };

  struct Total {
    int64_t rows;
    double bytes;
    double elapsed;
    std::optional<double> left;  // seconds; none when it cannot be told
  };

  void beat(std::stop_token stop);
  std::string rowsLine(const Running& r, Clock::time_point now) const;
  Total total(Clock::time_point now) const;
  std::string totalLine(Clock::time_point now) const;
  // The same for --log-format json.
  nlohmann::ordered_json progressJson(const Running& r, Clock::time_point now) const;
  nlohmann::ordered_json totalJson(Clock::time_point now) const;

  void log(const std::string& line);  // callers hold mutex_

  void redraw(bool force);  // callers hold mutex_
  std::string liveLine(const Running& r, Clock::time_point now) const;

  std::mutex mutex_;
  std::FILE* out_;
  bool live_;
  Verbosity verbosity_;
  size_t tables_;
  size_t columns_;
  size_t done_ = 0;
  int64_t rowsDone_ = 0;
  int64_t bytesDone_ = 0;  // of the tables that ended
  int64_t estimatedRows_ = 0;
  int64_t estimatedBytes_ = 0;
  std::chrono::milliseconds heartbeat_;
  Clock::time_point totalBeat_{};  // the last heartbeat's total line
  std::condition_variable_any beatWait_;
  std::jthread beats_;  // off a terminal: the heartbeat
  std::vector<Running> running_;
  std::vector<std::string> pending_;  // ended-table lines not yet printed above the live lines
  size_t drawnLines_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
};

// A statement as the verbose log shows it: "sql 0.012 s: CREATE TABLE ...", its first line only,
// rows sent as text left out.
std::string statementLine(std::string_view text, double seconds, bool ok);

// "1:05", "1:02:03".
std::string clockText(double seconds);

// "512 B", "12 kB", "3.4 MB", "1.2 GB", as pg_size_pretty and most tools count them (1024).
std::string sizeText(int64_t bytes);

// Whether standard error is a terminal that takes a line rewritten in place (not TERM=dumb).
bool liveTerminal();

}  // namespace qb::cli
