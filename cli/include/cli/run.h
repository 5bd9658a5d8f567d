#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/run_results.h"
#include "engine/run_session.h"
#include "engine/run_settings.h"

namespace qb::cli {

// The whole command-line run: the arguments after the program name in, the exit status out (0 every
// table converted, 1 some tables failed or were not converted, 2 usage, connection or set-up
// error). Progress, the summary and errors go to stderr; statements the options hold back
// ("script") go to stdout.
int RunCli(const std::vector<std::string>& args);

struct Options;
using qb::RunRecord;
using qb::TableResult;

// The command line's part of a copy whose session runs elsewhere (the live move's, in the engine):
// the connections, the tables with their row counts, the board, then what it says and writes
// after the tables. Without its summary and report.
class CopyRun {
 public:
  CopyRun(const Options& options, RunRecord& record, std::vector<TableResult>& results);
  ~CopyRun();
  CopyRun(const CopyRun&) = delete;
  CopyRun& operator=(const CopyRun&) = delete;

  // Opens one connection pair a job and lists the chosen tables. Throws UsageError, DbError.
  std::vector<SessionPair> open();
  // The session's observer: the board.
  SessionObserver& observer();
  RunSettings settings() const;
  // Once the session has run: the lines after the tables; the exit status of the copy.
  int finish(const RunSession& session, const RunSummary& summary);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::cli
