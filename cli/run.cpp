#include "cli/run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "convert/names.h"
#include "engine/account_rights.h"
#include "engine/run_session.h"
#include "engine/snapshot.h"
#include "cli/check.h"
#include "cli/connections.h"
#include "cli/follow.h"
#include "cli/log_lines.h"
#include "cli/reverse.h"
#include "cli/options.h"
#include "cli/patterns.h"
#include "cli/progress_board.h"
#include "cli/replacing_file.h"
#include "cli/report.h"
#include "cli/stop.h"
#include "cli/terminal_text.h"
#include "cli/text_layout.h"
#include "cli/usage_error.h"
#include "db/catalogue.h"
#include "db/source_table.h"
#include "engine/planning.h"
#include "table_job.h"

namespace qb::cli {

namespace {

struct Pair {
  PgConnection source;
  MyConnection target;
  MyConnection verifyTarget;  // open with --verify or --verify-only: the destination sums its rows in halves
};

size_t terminalColumns() {
  winsize size{};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// How often a log (not a terminal) hears of each running table: QB_HEARTBEAT_SECONDS, else 30 s.
std::chrono::milliseconds heartbeatEvery() {
  int seconds = 30;
  if (const char* env = std::getenv("QB_HEARTBEAT_SECONDS")) {
    const std::string_view v(env);
    int n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size() && n > 0) seconds = n;
  }
  return std::chrono::seconds(seconds);
}

// MySQL's "Table already exists".
constexpr long kTableExists = 1050;
// Below this many rows by the catalogue's estimate a table's rows are counted for the progress.
constexpr int64_t kCountedRowsBelow = 1'000'000;
// PostgreSQL's lock_not_available: a lock wait ran past lock_timeout.
constexpr const char* kLockNotAvailable = "55P03";

RunSettings settingsOf(const Options& o) {
  RunSettings s;
  s.mode = o.mode;
  s.data = o.data;
  s.indexes = o.indexes;
  s.constraints = o.constraints;
  s.dryRun = !o.script.empty();
  s.verify = o.command == Command::CopyVerify;
  s.verifyOnly = o.command == Command::VerifyOnly;
  s.conventions = o.conventions;
  s.snapshot = o.snapshot;
  s.schema = o.schema;
  s.recordProgress = !s.dryRun && !s.verifyOnly;
  s.resume = o.resume;
  return s;
}

// The command line's side of a run session: the connections, the listing, the progress board, and
// the files and lines it writes once the session is done.
class Run final : private SessionObserver {
 public:
  Run(const Options& options, RunRecord& record, std::vector<TableResult>& results)
      : o_(options), record_(record), results_(results) {}

  ~Run() override { dropBoard(); }

  int operator()() {
    std::vector<SessionPair> pairs = open();
    RunSession session(settings(), std::move(pairs), results_, record_);
    RunSummary summary;
    try {
      summary = session.run(*this);
    } catch (const SnapshotUnavailable& e) {
      dropBoard();
      throw UsageError("cannot take the source's snapshot: " + e.error.description());
    } catch (const RunStateUnavailable& e) {
      dropBoard();
      throw UsageError("--resume cannot read the run's state on the destination: " + e.error.description());
    } catch (...) {
      dropBoard();
      throw;
    }
    return finish(session, summary);
  }

  // The connections, one pair a job, and the tables with their row counts; the board once the
  // session starts.
  std::vector<SessionPair> open() {
    // The file is made before any work, so that a path that cannot be written stops the run before
    // it touches anything; "-" is standard output.
    if (!o_.script.empty() && o_.script != "-") scriptFile_.emplace(o_.script, "--script");
    Endpoints endpoints(o_);
    // A script from the source alone: the destination stays closed, assumed at its dialect's defaults.
    const auto openPair = [&](Pair& pair) {
      if (!o_.toDialect) return endpoints.open(pair.source, pair.target);
      endpoints.openSourceOnly(pair.source);
      pair.target.assumeServer(*o_.toDialect);
    };
    pairs_.push_back(std::make_unique<Pair>());
    openPair(*pairs_[0]);
    record_.sourceVersion = serverVersion(pairs_[0]->source);
    if (!o_.toDialect) record_.targetVersion = mysql_get_server_info(pairs_[0]->target.handle());
    record_.dialect = dialectName(pairs_[0]->target.dialect());
    record_.tableCollation = destinationOf(pairs_[0]->target, o_.conventions).tableCollation();
    if (o_.verbosity == Verbosity::Verbose && !o_.toDialect)
      std::fprintf(stderr, "%s\n", sessionSettingsLine(pairs_[0]->source, pairs_[0]->target).c_str());
    listTables();
    // Rows may come in ranges, which every job shares, so a copy opens them all however few its tables.
    const bool copies = o_.data && o_.command != Command::VerifyOnly;
    const size_t jobs = copies ? o_.jobs : std::min<size_t>(o_.jobs, std::max<size_t>(results_.size(), 1));
    while (pairs_.size() < jobs) {
      pairs_.push_back(std::make_unique<Pair>());
      openPair(*pairs_.back());
    }
    if (verifies(o_.command))
      for (auto& pair : pairs_) endpoints.openTarget(pair->verifyTarget);
    if (o_.verbosity == Verbosity::Verbose)
      for (auto& pair : pairs_) pair->target.logStatements([this](std::string_view text, double seconds, bool ok) {
        statementSent(text, seconds, ok);
      });
    setStopNotice(plainNotice);
    installStopHandler();
    std::vector<SessionPair> pairs;
    for (auto& pair : pairs_)
      pairs.push_back({pair->source, pair->target, pair->verifyTarget.isOpen() ? &pair->verifyTarget : nullptr});
    if (o_.command != Command::VerifyOnly) {
      board_.emplace(stderr, liveTerminal() && !o_.jsonLog, results_.size(), terminalColumns(), o_.verbosity,
                     heartbeatEvery());
      int64_t rows = 0, bytes = 0;
      for (size_t i = 0; i < results_.size(); ++i) rows += results_[i].listedRows, bytes += bytes_[i];
      board_->estimate(rows, bytes);
      if (o_.jsonLog && o_.verbosity != Verbosity::Quiet)
        logEvent("start", {{"tables", results_.size()},
                           {"estimated_rows", rows},
                           {"estimated_bytes", bytes},
                           {"source_version", record_.sourceVersion},
                           {"target_version", record_.targetVersion},
                           {"dialect", record_.dialect}});
      boardLive_ = &*board_;
      jobs_.resize(pairs_.size());
      // Said from the stop's thread while the board is there; the plain notice once it goes.
      setStopNotice([this] { board_->stopping(); });
    }
    return pairs;
  }

  // The session's settings: the options', and the listed tables to lock while they are read.
  RunSettings settings() const {
    RunSettings settings = settingsOf(o_);
    for (const TableResult& r : results_) settings.lockTables.push_back(refOf(r.table));
    settings.lockWaitSeconds = o_.timeout;
    return settings;
  }

  // What the command line says and writes once the session is done: the run's exit status.
  int finish(const RunSession& session, const RunSummary& summary) {
    const bool allLost = std::none_of(pairs_.begin(), pairs_.end(), [](const auto& p) { return p->target.isOpen(); });
    if (summary.lost && allLost && !record_.stopped) sayLost(*summary.lost);
    if (o_.command != Command::VerifyOnly) {
      sayAfterSteps(session);
      writeOutputs(session);
      if (record_.stopped) sayDropped(session);
    }
    if (record_.stopped) return kStoppedStatus;
    const bool allOk = std::all_of(results_.begin(), results_.end(), [&](const TableResult& r) {
      const bool converted =
          o_.command == Command::VerifyOnly || r.status == TableStatus::Ok || r.status == TableStatus::Scripted;
      const bool equal = !verifies(o_.command) || (r.verification && r.verification->equal);
      return converted && equal;
    });
    return allOk && session.keysOk() ? 0 : 1;
  }

  SessionObserver& observer() { return *this; }

 private:
  static void plainNotice() {
    if (jsonLog()) return logEvent("stopping");
    std::fputs("stopping ... Ctrl-C again to quit now\n", stderr);
    std::fflush(stderr);
  }

  // A statement of the destination sessions, with its time: on the board while the tables run.
  void statementSent(std::string_view text, double seconds, bool ok) const {
    if (ProgressBoard* board = boardLive_) {
      board->statement(text, seconds, ok);
      return;
    }
    if (jsonLog()) return logEvent("statement", {{"sql", statementLine(text, seconds, ok)}});
    std::fprintf(stderr, "%s %s\n", utcNow().c_str(), terminalLine(statementLine(text, seconds, ok)).c_str());
  }

  static std::string serverVersion(PgConnection& conn) {
    const char* v = PQparameterStatus(conn.handle(), "server_version");
    return v ? v : "";
  }

  TableRef refOf(const std::string& table) const {
    return o_.schema ? TableRef::qualified(*o_.schema, table) : TableRef::listed(table);
  }

  // The chosen tables, each with its rows for the copy's progress; a verification of an earlier
  // copy and a run without rows count none. A count reads the whole table, on one session before
  // any copy starts: a table the catalogue puts at a million rows or more is taken at its estimate,
  // its last ANALYZE's rows a page times its pages now.
  void listTables() {
    PgConnection& source = pairs_[0]->source;
    const std::vector<std::string> chosen = chosenTableNames(source, o_);
    if (o_.conventions.spelling == Spelling::Source && pairs_[0]->target.settings().foldsTableNames)
      o_.conventions.tableNames = caseClashNames(chosen);
    for (const std::string& name : chosen) results_.emplace_back().table = name;
    bytes_.assign(results_.size(), 0);
    refuseMissingRights();
    if (o_.command == Command::VerifyOnly || !o_.data) return;
    for (size_t i = 0; i < results_.size(); ++i) {
      TableResult& r = results_[i];
      const std::string& name = r.table;
      try {
        const std::string table = refOf(name).sqlName();
        // Its bytes on disk, for the run's time left: the heap and TOAST, not the indexes.
        const PgResult size = source.execParams(
            "SELECT pg_table_size(c.oid), CASE WHEN c.relpages > 0 AND c.reltuples >= 0 THEN (c.reltuples / c.relpages * "
            "(pg_relation_size(c.oid) / current_setting('block_size')::bigint))::bigint END FROM pg_class c "
            "WHERE c.oid = $1::regclass",
            {table});
        bytes_[i] = std::stoll(std::string(size.value(0, 0)));
        const int64_t estimate = size.isNull(0, 1) ? -1 : std::stoll(std::string(size.value(0, 1)));
        r.listedRows = estimate >= kCountedRowsBelow ? estimate : countRows(source, refOf(name));
      } catch (const DbError& e) {
        std::string holders;
        if (e.sqlstate() == kLockNotAvailable) try {
            holders = exclusiveHolders(source, {refOf(name)});
          } catch (const DbError&) {
          }
        throw UsageError("cannot count the rows of " + name + ": " + e.description() +
                         (holders.empty() ? "" : " (held exclusively: " + holders + ")"));
      }
    }
  }

  // Before anything is touched: the destination account's rights on the database for what the run
  // does, then the source account's on each chosen table (a dry run reads no rows). Rights that
  // cannot be read prove nothing.
  void refuseMissingRights() {
    std::vector<TableRef> tables;
    if (o_.script.empty())
      for (const TableResult& r : results_) tables.push_back(refOf(r.table));
    MissingRights missing;
    UnreadableTables unreadable;
    try {
      missing = missingTargetRights(pairs_[0]->target, rightsNeeded(settingsOf(o_)));
      unreadable = unreadableSourceTables(pairs_[0]->source, tables);
    } catch (const DbError&) {
      return;
    }
    std::string list;
    for (const std::string& right : missing.rights) list += (list.empty() ? "" : ", ") + right;
    if (!missing.rights.empty())
      throw UsageError("the destination account lacks " + list + " on the database, which this run needs (--mode " +
                       modeName(o_.mode) + "); nothing was touched. Mend it with\n  " + missing.grant + ";");
    list.clear();
    for (const std::string& table : unreadable.tables) list += (list.empty() ? "" : ", ") + table;
    if (!unreadable.tables.empty())
      throw UsageError("the source account cannot read " + list + "; nothing was touched. Mend it with\n  " +
                       unreadable.grant + ";");
  }

  // SessionObserver: the chosen tables in their order, one job a worker.
  std::optional<RunTable> next() override {
    if (next_ == results_.size()) return std::nullopt;
    const size_t task = next_++;
    return RunTable{task, refOf(results_[task].table)};
  }

  bool stopAsked() const override { return stopRequested(); }

  TableStart started(size_t worker, const RunTable& table, const TableResult& r) override {
    board_->started(table.position, r.table, r.listedRows, bytes_[table.position]);
    std::optional<TableJob>& job = jobs_[worker];
    job.emplace(o_, *board_, table.position);
    return {*job, static_cast<int32_t>(std::min<int64_t>(r.listedRows, INT32_MAX))};
  }

  void verifying(size_t position) override { board_->phase(position, "verify"); }

  void ended(size_t, const RunTable& table, const TableEnding&, TableResult& r) override {
    // A table that is there already: say how to go on.
    if (r.errorNumber == kTableExists && o_.mode == Mode::Create)
      r.errorText += " (--mode drop replaces it; --check lists such tables before a run)";
    board_->ended(table.position, r);
  }

  // Closed, the pair is not offered the foreign keys either; the other jobs carry on with theirs.
  void lost(size_t worker, const DbError&) override { pairs_[worker]->target.close(); }

  void unreached(const RunTable& table, const DbError&, const TableResult& r) override {
    board_->started(table.position, r.table, r.listedRows);
    board_->ended(table.position, r);
  }

  void tablesDone() override {
    if (board_) board_->finish();
    dropBoard();
  }

  void dropBoard() {
    boardLive_ = nullptr;
    if (!board_) return;
    setStopNotice(plainNotice);
    board_.reset();
  }

  // Once, whichever table it caught: the tables after it were not started.
  void sayLost(const DbError& lost) const {
    const auto unstarted = std::count_if(results_.begin(), results_.end(),
                                         [](const TableResult& r) { return r.status == TableStatus::NotStarted; });
    std::fprintf(stderr, "quillbridge-cli: the destination was lost (%s); %ld table%s not started\n",
                 terminalText(failureText(lost.number(), lost.description())).c_str(), static_cast<long>(unstarted),
                 unstarted == 1 ? "" : "s");
  }

  // What the session did after the tables, on standard error: the source's objects it could not
  // list, the keys it left out, and what became of the others.
  void sayAfterSteps(const RunSession& session) {
    if (const std::optional<DbError>& e = session.schemaError())
      logWarning("quillbridge-cli: cannot list the source's views and functions: " + e->description());
    if (!session.keysLeftOut().empty()) logWarning("foreign keys not created: " + session.keysLeftOut());
    if (record_.constraints == "skipped" && o_.script.empty() && o_.constraints == Disposition::Apply)
      keepForeignKeys(session.keys());
    if (const std::optional<ForeignKeyOutcome>& outcome = session.keysSent()) {
      if (outcome->failed())
        logWarning("foreign keys: " + record_.constraintsError);
      else if (o_.verbosity != Verbosity::Quiet)
        logNote("foreign keys: " + std::to_string(outcome->sent) + " applied");
    } else if (record_.constraints == "failed") {
      logWarning("foreign keys: failed: " + record_.constraintsError);
    }
  }

  // The keys a stop held back go to a file of their own, named, to be applied once the tables are
  // complete: next to the report, else in the current folder.
  void keepForeignKeys(const std::vector<TableKeys>& keys) {
    const std::vector<std::string> names = foreignKeyNames(keys);
    if (names.empty()) return;
    const std::filesystem::path folder =
        o_.report.empty() ? std::filesystem::path(".") : std::filesystem::path(o_.report).parent_path();
    std::string stamp = utcNow().substr(0, 19);
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    const std::string file = ((folder.empty() ? "." : folder) / ("quillbridge-foreign-keys-" + stamp + "Z.sql")).string();
    const std::string text = std::string("-- foreign keys a stopped run of quillbridge-cli ") + QB_VERSION +
                             " did not apply (" + utcNow() + "); run once their tables are complete\n" +
                             foreignKeyText(keys);
    std::string error;
    try {
      error = ReplacingFile(file, "foreign keys").replace(text);
    } catch (const UsageError& e) {
      error = e.what();
    }
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    list = terminalLine(list);
    if (error.empty()) {
      record_.constraintsFile = file;
      logWarning("foreign keys not applied (stopped): " + list + "; written to " + terminalLine(file));
    } else {
      logWarning("foreign keys not applied (stopped): " + list + "; they could not be written: " + error);
    }
  }

  // In drop mode a stopped table was dropped already: its rows rolled back, it is left empty.
  static void sayDropped(const RunSession& session) {
    std::string list;
    for (const std::string& table : session.droppedTables()) list += (list.empty() ? "`" : ", `") + table + "`";
    if (!list.empty()) logWarning("dropped already and left empty: " + terminalLine(list));
  }

  void writeOutputs(const RunSession& session) {
    if (!o_.script.empty()) {
      const std::string text = scriptHeader() + session.scriptText();
      if (scriptFile_) {
        if (const std::string error = scriptFile_->replace(text); !error.empty()) throw UsageError(error);
      } else {
        std::cout << text;
      }
    }
    std::fputs(session.heldText().c_str(), stdout);
    std::fflush(stdout);
  }

  // What a script file says of itself first: which run wrote it, from where to where, when, how.
  std::string scriptHeader() const {
    std::string options = std::string("--mode ") + modeName(o_.mode) + " --indexes " + dispositionName(o_.indexes) +
                          " --constraints " + dispositionName(o_.constraints);
    if (!o_.data) options += " --no-data";
    if (o_.schema) options += " --schema " + *o_.schema;
    auto patterns = [&](const char* option, const std::vector<std::string>& list) {
      if (list.empty()) return;
      options += std::string(" ") + option + " ";
      for (size_t i = 0; i < list.size(); ++i) options += (i ? "," : "") + list[i];
    };
    patterns("--tables", o_.tables);
    patterns("--exclude", o_.exclude);
    // The addresses never hold a password: the options refuse one that does.
    return std::string("-- quillbridge-cli ") + QB_VERSION + "\n-- source: " + o_.from + "\n-- destination: " +
           (o_.toDialect ? assumedDestination() : o_.to) + "\n-- written: " + utcNow() + "\n-- options: " + options + "\n\n";
  }

  // What a script written without a destination took the destination to be.
  std::string assumedDestination() const {
    const MyConnection& target = pairs_[0]->target;
    const bool mysql = target.dialect() == Dialect::MySql8;
    return std::string("none reached; written for ") + (mysql ? "MySQL 8" : "MariaDB") +
           " at its defaults (--to-dialect " + std::string(dialectName(target.dialect())) +
           "): lower_case_table_names 0, innodb_page_size 16k, max_allowed_packet " +
           std::to_string(target.settings().maxAllowedPacket >> 20) + "M, the tables' collation " +
           destinationOf(target, o_.conventions).tableCollation() +
           "\n--   (a server of other settings may decide otherwise: --check against it says where)";
  }

  Options o_;  // a copy: the run's table names go into its conventions
  RunRecord& record_;
  std::vector<TableResult>& results_;
  std::vector<int64_t> bytes_;  // by table: its size on the source
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::optional<ReplacingFile> scriptFile_;  // --script FILE, replaced once the run is done
  std::vector<std::optional<TableJob>> jobs_;  // by worker: the table it is on
  std::optional<ProgressBoard> board_;  // while the tables run
  ProgressBoard* boardLive_ = nullptr;  // the board, while the destination's statements are logged on it
  size_t next_ = 0;  // the next table to hand out
};

}  // namespace

struct CopyRun::Impl {
  Impl(const Options& options, RunRecord& record, std::vector<TableResult>& results) : run(options, record, results) {}
  Run run;
};

CopyRun::CopyRun(const Options& options, RunRecord& record, std::vector<TableResult>& results)
    : impl_(std::make_unique<Impl>(options, record, results)) {}
CopyRun::~CopyRun() = default;

std::vector<SessionPair> CopyRun::open() { return impl_->run.open(); }
SessionObserver& CopyRun::observer() { return impl_->run.observer(); }
RunSettings CopyRun::settings() const { return impl_->run.settings(); }
int CopyRun::finish(const RunSession& session, const RunSummary& summary) { return impl_->run.finish(session, summary); }
int RunCli(const std::vector<std::string>& args) {
  Options options;
  if (const std::optional<int> status = readCommandLine(args, options)) return *status;

  if (checks(options.command)) return RunCheck(options);
  if (movesLive(options.command)) return RunFollow(options);
  if (movesBack(options.command)) return RunReverse(options);

  setLogFormat(options.jsonLog ? LogFormat::Json : LogFormat::Text);
  RunRecord record;
  std::vector<TableResult> results;
  const auto start = std::chrono::steady_clock::now();
  return reportedRun(
      options, record, [&] { return Run(options, record, results)(); },
      [&] {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool quiet = options.verbosity == Verbosity::Quiet;
        if (options.jsonLog) {
          if (!quiet || record.exitStatus != 0) logEvent("summary", summaryJson(results, record, wall));
          return reportJson(options, record, results);
        }
        const std::vector<TableResult> shown = quiet ? unsettled(results) : results;
        const bool copied = options.command != Command::VerifyOnly;
        if (!shown.empty() && copied) std::fputs(summaryTable(results, wall, quiet, outputColumns(STDERR_FILENO)).c_str(), stderr);
        if (!quiet && copied) std::fputs(leftBehindLine(options, results, record).c_str(), stderr);
        if (!shown.empty() && verifies(options.command)) {
          std::fputs(verificationTable(shown, outputColumns(STDERR_FILENO)).c_str(), stderr);
          if (options.command == Command::VerifyOnly) std::fputs(failureList(results).c_str(), stderr);
        }
        return reportJson(options, record, results);
      });
}

}  // namespace qb::cli
