#include "cli/run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "convert/names.h"
#include "engine/claimed_names.h"
#include "engine/run_loop.h"
#include "engine/snapshot.h"
#include "engine/verify_table.h"
#include "engine/workers.h"
#include "cli/check.h"
#include "cli/connections.h"
#include "cli/follow.h"
#include "cli/foreign_keys.h"
#include "cli/options.h"
#include "cli/patterns.h"
#include "cli/progress_board.h"
#include "cli/replacing_file.h"
#include "cli/report.h"
#include "cli/stop.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"
#include "convert/foreign_key_script.h"
#include "db/schema_objects.h"
#include "db/source_table.h"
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

// MySQL's "Table already exists".
constexpr long kTableExists = 1050;

// A table's status in the summary and the report, by how the run loop says it ended.
constexpr TableStatus kStatusOf[] = {TableStatus::Ok, TableStatus::Failed, TableStatus::Stopped};
static_assert(std::size(kStatusOf) == static_cast<size_t>(TableEnd::Stopped) + 1);

class Run final : private RunObserver {
 public:
  Run(const Options& options, RunRecord& record, std::vector<TableResult>& results)
      : o_(options), record_(record), results_(results) {}

  int operator()() {
    // The file is made before any work, so that a path that cannot be written stops the run before
    // it touches anything; "-" is standard output.
    if (!o_.script.empty() && o_.script != "-") scriptFile_.emplace(o_.script, "--script");
    Endpoints endpoints(o_);
    pairs_.push_back(std::make_unique<Pair>());
    endpoints.open(pairs_[0]->source, pairs_[0]->target);
    record_.sourceVersion = serverVersion(pairs_[0]->source);
    record_.targetVersion = mysql_get_server_info(pairs_[0]->target.handle());
    record_.dialect = dialectName(pairs_[0]->target.dialect());
    listTables();
    const size_t jobs = std::min<size_t>(o_.jobs, std::max<size_t>(results_.size(), 1));
    while (pairs_.size() < jobs) {
      pairs_.push_back(std::make_unique<Pair>());
      endpoints.open(pairs_.back()->source, pairs_.back()->target);
    }
    if (o_.verify || o_.verifyOnly)
      for (auto& pair : pairs_) endpoints.openTarget(pair->verifyTarget);
    if (o_.verbosity == Verbosity::Verbose)
      for (auto& pair : pairs_) pair->target.logStatements([this](std::string_view text, double seconds, bool ok) {
        statementSent(text, seconds, ok);
      });
    setStopNotice(plainNotice);
    installStopHandler();
    bool keysOk = true;
    if (o_.verifyOnly) {
      verifyTables();
      record_.stopped = stopRequested();
      record_.constraints = "none";
    } else {
      convertTables();
      record_.stopped = stopRequested();
      readSchemaLeftBehind();
      keysOk = finishConstraints();
      writeOutputs();
      if (record_.stopped) sayDropped();
    }
    if (record_.stopped) return kStoppedStatus;
    const bool allOk = std::all_of(results_.begin(), results_.end(), [&](const TableResult& r) {
      const bool converted = o_.verifyOnly || r.status == TableStatus::Ok || r.status == TableStatus::Scripted;
      const bool equal = !(o_.verify || o_.verifyOnly) || (r.verification && r.verification->equal);
      return converted && equal;
    });
    return allOk && keysOk ? 0 : 1;
  }

 private:
  static void plainNotice() {
    std::fputs("stopping ... Ctrl-C again to quit now\n", stderr);
    std::fflush(stderr);
  }

  // A statement of the destination sessions, with its time: on the board while the tables run.
  void statementSent(std::string_view text, double seconds, bool ok) const {
    if (ProgressBoard* board = board_) {
      board->statement(text, seconds, ok);
      return;
    }
    std::fprintf(stderr, "%s %s\n", utcNow().c_str(), terminalLine(statementLine(text, seconds, ok)).c_str());
  }

  static std::string serverVersion(PgConnection& conn) {
    const char* v = PQparameterStatus(conn.handle(), "server_version");
    return v ? v : "";
  }

  TableRef refOf(const std::string& table) const {
    return o_.schema ? TableRef::qualified(*o_.schema, table) : TableRef::listed(table);
  }

  void listTables() {
    PgConnection& source = pairs_[0]->source;
    const std::vector<std::string> chosen = chosenTableNames(source, o_);
    ClaimedNames claimed;
    for (const std::string& name : chosen) {
      TableResult r;
      r.table = name;
      // The count only feeds the progress of a copy, whose loop claims the destination names itself.
      if (o_.verifyOnly) {
        if (const std::optional<DbError> taken = claimed.claim(name)) {
          r.status = TableStatus::Failed;
          r.errorNumber = taken->number();
          r.errorText = taken->description();
        }
        results_.push_back(std::move(r));
        continue;
      }
      try {
        const PgResult count = source.exec("SELECT count(*) FROM " + refOf(name).sqlName());
        r.listedRows = std::stoll(std::string(count.value(0, 0)));
      } catch (const DbError& e) {
        throw UsageError("cannot count the rows of " + name + ": " + e.description());
      }
      results_.push_back(std::move(r));
    }
  }

  void convertTables() {
    ProgressBoard board(stderr, liveTerminal(), results_.size(), terminalColumns(), o_.verbosity);
    board_ = &board;
    // Said from the stop's thread while the board is there; the plain notice once it goes.
    struct Notice {
      explicit Notice(ProgressBoard& board) { setStopNotice([&board] { board.stopping(); }); }
      ~Notice() { setStopNotice(plainNotice); }
    } notice(board);
    scripts_.assign(results_.size(), {});
    dropped_.assign(results_.size(), 0);
    held_.assign(results_.size(), {});
    constraints_.assign(results_.size(), {});
    keys_.assign(results_.size(), {});
    workers_ = std::vector<Worker>(pairs_.size());
    // Every job reads every table at one moment of the source; a dry run reads no rows.
    std::optional<RunSnapshot> snapshot;
    if (o_.script.empty()) snapshot = runSnapshot();
    std::vector<std::unique_ptr<SnapshotReads>> reads;
    for (auto& pair : pairs_) reads.push_back(std::make_unique<SnapshotReads>(pair->source, snapshot ? &*snapshot : nullptr));
    std::vector<RunConnections> connections;
    for (auto& pair : pairs_) connections.push_back({pair->source, pair->target});
    RunTables(connections, *this);
    board.finish();
    board_ = nullptr;
  }

  RunSnapshot runSnapshot() {
    try {
      return o_.snapshot ? RunSnapshot::named(*o_.snapshot) : RunSnapshot::exportBeside(pairs_[0]->source);
    } catch (const DbError& e) {
      throw UsageError("cannot take the source's snapshot: " + e.description());
    }
  }

  // RunObserver: the chosen tables in their order, one job a worker.
  std::optional<RunTable> next() override {
    if (next_ == results_.size()) return std::nullopt;
    const size_t task = next_++;
    return RunTable{task, refOf(results_[task].table)};
  }

  bool stopAsked() const override { return stopRequested(); }

  TableStart started(size_t worker, const RunTable& table) override {
    const TableResult& r = results_[table.position];
    board_->started(table.position, r.table, r.listedRows);
    Worker& w = workers_[worker];
    w.job.emplace(o_, *board_, table.position);
    w.start = std::chrono::steady_clock::now();
    return {*w.job, static_cast<int32_t>(std::min<int64_t>(r.listedRows, INT32_MAX))};
  }

  // Closed, the pair is not offered the foreign keys either; the other jobs carry on with theirs.
  void lost(size_t worker, const DbError&) override { pairs_[worker]->target.close(); }

  void ended(size_t worker, const RunTable& table, const TableEnding& ending) override {
    const size_t task = table.position;
    TableResult& r = results_[task];
    const TableJob& job = *workers_[worker].job;
    r.target = ending.outcome.targetName;
    r.rowsWritten = static_cast<int64_t>(ending.outcome.rowsCopied);
    r.rowsRead = ending.end == TableEnd::Converted ? r.rowsWritten : std::max(job.rows(), r.rowsWritten);
    r.status = kStatusOf[static_cast<size_t>(ending.end)];
    if (r.status == TableStatus::Ok && !o_.script.empty()) r.status = TableStatus::Scripted;
    if (ending.error) {
      r.errorNumber = ending.error->number();
      r.errorText = ending.error->description();
      // A table that is there already: say how to go on.
      if (r.errorNumber == kTableExists && o_.mode == Mode::Create)
        r.errorText += " (--mode drop replaces it; --check lists such tables before a run)";
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - workers_[worker].start).count();
    if (ending.outcome.plan) {
      r.notConverted = ending.outcome.plan->carried.leftBehind;
      const std::string& schema = ending.outcome.plan->source.schema;
      const std::lock_guard lock(schemasMutex_);  // jobs end their tables at once
      if (std::find(schemas_.begin(), schemas_.end(), schema) == schemas_.end()) schemas_.push_back(schema);
    }
    Pair& pair = *pairs_[worker];
    // The verification compares by the conversion's own plan.
    if (o_.verify && r.status == TableStatus::Ok && ending.outcome.plan) {
      board_->phase(task, "verify");
      const auto start = std::chrono::steady_clock::now();
      r.verification = VerifyTable(pair.source, pair.target, *ending.outcome.plan, &pair.verifyTarget);
      r.verifySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    scripts_[task] = job.script();
    held_[task] = job.held();
    dropped_[task] = r.status == TableStatus::Stopped && job.dropped();
    if ((r.status == TableStatus::Ok || r.status == TableStatus::Scripted) && ending.outcome.plan) {
      constraints_[task] = job.constraints();
      const TablePlan& plan = *ending.outcome.plan;
      keys_[task] = foreignKeyStatements(plan.source, plan.names, &plan.carried);
    }
    board_->ended(task, r);
  }

  // When every pair has lost its destination, the tables none of them reached fail with that error
  // rather than being left as if the run had been stopped.
  void unreached(const RunTable& table, const DbError& lost) override {
    TableResult& r = results_[table.position];
    board_->started(table.position, r.table, r.listedRows);
    r.status = TableStatus::Failed;
    r.errorNumber = lost.number();
    r.errorText = lost.description();
    board_->ended(table.position, r);
  }

  // Foreign keys go after every table, so each finds the table it refers to; a table that failed
  // or was stopped brings none. Returns false when a key the options said to apply failed.
  bool finishConstraints() {
    if (o_.constraints != Disposition::None) leaveOutKeysToMissingTables();
    const bool any = std::any_of(constraints_.begin(), constraints_.end(), [](const auto& t) { return !t.empty(); });
    if (o_.constraints == Disposition::None || !any) {
      record_.constraints = "none";
      return true;
    }
    if (record_.stopped) {
      record_.constraints = "skipped";
      if (o_.script.empty() && o_.constraints == Disposition::Apply) keepForeignKeys();
      return true;
    }
    if (!o_.script.empty() || o_.constraints == Disposition::Script) {
      record_.constraints = "scripted";
      return true;
    }
    MyConnection* target = nullptr;
    for (auto& pair : pairs_)
      if (!target && pair->target.isOpen()) target = &pair->target;
    if (!target) {
      record_.constraints = "failed";
      record_.constraintsError = "no destination connection is left to apply the foreign keys on";
      std::fprintf(stderr, "foreign keys: failed: %s\n", terminalText(record_.constraintsError).c_str());
      return false;
    }
    const ForeignKeyOutcome outcome = applyForeignKeys(*target, constraints_, o_.data || o_.mode == Mode::Empty || o_.mode == Mode::AddColumns);
    record_.constraints = outcome.failed() ? "failed" : "applied";
    record_.constraintsError = foreignKeyFailureText(outcome);
    if (outcome.failed())
      std::fprintf(stderr, "foreign keys: %s\n", terminalText(record_.constraintsError).c_str());
    else if (o_.verbosity != Verbosity::Quiet)
      std::fprintf(stderr, "foreign keys: %zu applied\n", outcome.sent);
    return outcome.failed() == 0;
  }

  // A key whose referenced table neither this run converted nor the destination holds (a table left
  // out, one partition of a partitioned table) would only be refused: it is not sent, and is listed
  // as not converted. A destination whose tables cannot be read leaves every key to be sent.
  void leaveOutKeysToMissingTables() {
    std::set<std::string> there;
    for (const TableResult& r : results_)
      if (r.status == TableStatus::Ok || r.status == TableStatus::Scripted) there.insert(r.target);
    MyConnection* target = nullptr;
    for (auto& pair : pairs_)
      if (!target && pair->target.isOpen()) target = &pair->target;
    if (!target) return;
    try {
      MyResult tables = target->query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
      std::vector<std::optional<std::string>> row;
      while (tables.next(row))
        if (!row.empty() && row[0]) there.insert(*row[0]);
    } catch (const DbError&) {
      return;
    }
    std::string list;
    for (size_t task = 0; task < keys_.size(); ++task) {
      if (keys_[task].empty()) continue;
      std::string kept;
      for (const ForeignKeyStatement& key : keys_[task]) {
        if (there.count(key.referencedTable)) {
          kept += scriptStatement(key.text);
          continue;
        }
        const std::string why = "it references " + qb::quoted(key.referencedTable) +
                                ", which this run did not convert and the destination does not hold";
        list += std::string(list.empty() ? "" : "; ") + qb::quoted(key.name) + " on " + qb::quoted(results_[task].target) + ": " + why;
        const std::string& schema = o_.schema ? *o_.schema : std::string();
        results_[task].notConverted.push_back({"foreign key", schema, results_[task].table, key.name, key.text, why});
      }
      constraints_[task] = kept;
    }
    if (!list.empty()) std::fprintf(stderr, "foreign keys not created: %s\n", terminalText(list).c_str());
  }

  // The keys a stop held back go to a file of their own, named, to be applied once the tables are
  // complete: next to the report, else in the current folder.
  void keepForeignKeys() {
    const std::vector<std::string> names = foreignKeyNames(constraints_);
    if (names.empty()) return;
    const std::filesystem::path folder =
        o_.report.empty() ? std::filesystem::path(".") : std::filesystem::path(o_.report).parent_path();
    std::string stamp = utcNow().substr(0, 19);
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    const std::string file = ((folder.empty() ? "." : folder) / ("quillbridge-foreign-keys-" + stamp + "Z.sql")).string();
    std::string text = std::string("-- foreign keys a stopped run of quillbridge-cli ") + QB_VERSION +
                       " did not apply (" + utcNow() + "); run once their tables are complete\n";
    for (const std::string& statement : constraints_) text += statement;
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
      std::fprintf(stderr, "foreign keys not applied (stopped): %s; written to %s\n", list.c_str(), terminalLine(file).c_str());
    } else {
      std::fprintf(stderr, "foreign keys not applied (stopped): %s; they could not be written: %s\n", list.c_str(),
                   terminalText(error).c_str());
    }
  }

  // In drop mode a stopped table was dropped already: its rows rolled back, it is left empty.
  void sayDropped() const {
    std::string list;
    for (size_t i = 0; i < results_.size(); ++i)
      if (dropped_[i]) list += (list.empty() ? "`" : ", `") + results_[i].table + "`";
    if (!list.empty()) std::fprintf(stderr, "dropped already and left empty: %s\n", terminalLine(list).c_str());
  }

  // Against an earlier copy: each job compares a table at a time, writing nothing.
  void verifyTables() {
    std::atomic<size_t> next{0};
    runWorkers(pairs_.size(), [&](size_t job) {
      for (size_t task; !stopRequested() && (task = next.fetch_add(1)) < results_.size();) {
        TableResult& r = results_[task];
        if (r.status == TableStatus::Failed) continue;  // its destination name belongs to an earlier table
        const auto start = std::chrono::steady_clock::now();
        r.verification = VerifyTable(pairs_[job]->source, pairs_[job]->target, refOf(r.table), &pairs_[job]->verifyTarget,
                                     o_.conventions);
        r.verifySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.target = r.verification->target;
      }
    });
  }

  // The views, functions, procedures and unowned sequences of the schemas the run's tables are in.
  // A source that cannot tell leaves the list short, said on standard error: the tables are done.
  void readSchemaLeftBehind() {
    PgConnection& source = pairs_[0]->source;
    if (schemas_.empty() || !source.isOpen()) return;
    try {
      for (const SchemaObject& object : readSchemaObjects(source, schemas_))
        record_.schemaNotConverted.push_back(leftBehindOf(object));
    } catch (const DbError& e) {
      std::fprintf(stderr, "quillbridge-cli: cannot list the source's views and functions: %s\n", terminalText(e.description()).c_str());
    }
  }

  void writeOutputs() {
    if (!o_.script.empty()) {
      std::ostringstream text;
      writeScript(text);
      if (scriptFile_) {
        if (const std::string error = scriptFile_->replace(text.str()); !error.empty()) throw UsageError(error);
      } else {
        std::cout << text.str();
      }
    }
    for (const std::string& text : held_) std::fputs(text.c_str(), stdout);
    if (o_.script.empty() && record_.constraints == "scripted")
      for (const std::string& text : constraints_) std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }

  void writeScript(std::ostream& script) const {
    script << scriptHeader();
    for (size_t i = 0; i < results_.size(); ++i)
      if (results_[i].status != TableStatus::NotStarted) script << "-- " << commentText(results_[i].table) << "\n" << scripts_[i] << "\n";
    if (record_.constraints == "scripted") {
      script << "-- foreign keys, once every table is there\n";
      for (const std::string& text : constraints_) script << text;
    }
    for (const TableResult& r : results_)
      for (const LeftBehind& item : r.notConverted) script << leftBehindComment(item);
    for (const LeftBehind& item : record_.schemaNotConverted) script << leftBehindComment(item);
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
    return std::string("-- quillbridge-cli ") + QB_VERSION + "\n-- source: " + o_.from + "\n-- destination: " + o_.to +
           "\n-- written: " + utcNow() + "\n-- options: " + options + "\n\n";
  }

  const Options& o_;
  RunRecord& record_;
  std::vector<TableResult>& results_;
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::optional<ReplacingFile> scriptFile_;  // --script FILE, replaced once the run is done
  std::vector<std::string> scripts_;
  std::vector<std::string> held_;
  std::vector<char> dropped_;  // per table: stopped after its drop was sent (not vector<bool>: jobs write apart)
  std::vector<std::string> constraints_;  // per table, only of tables that converted
  std::vector<std::vector<ForeignKeyStatement>> keys_;  // the same, key by key
  // What each worker of the conversion holds of the table it is on.
  struct Worker {
    std::optional<TableJob> job;
    std::chrono::steady_clock::time_point start;
  };
  std::vector<Worker> workers_;
  // While the conversion runs: set before its jobs start, cleared once they have ended.
  ProgressBoard* board_ = nullptr;
  size_t next_ = 0;                 // the next table to hand out
  std::vector<std::string> schemas_;  // of the tables read, in the order first met
  std::mutex schemasMutex_;
};

}  // namespace

int runCopy(const Options& options, RunRecord& record, std::vector<TableResult>& results) {
  return Run(options, record, results)();
}

int RunCli(const std::vector<std::string>& args) {
  Options options;
  if (const std::optional<int> status = readCommandLine(args, options)) return *status;

  if (options.check) return RunCheck(options);
  if (options.follow || options.cutover || options.unfence) return RunFollow(options);

  RunRecord record;
  std::vector<TableResult> results;
  const auto start = std::chrono::steady_clock::now();
  return reportedRun(
      options, record, [&] { return Run(options, record, results)(); },
      [&] {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool quiet = options.verbosity == Verbosity::Quiet;
        const std::vector<TableResult> shown = quiet ? unsettled(results) : results;
        if (!shown.empty() && !options.verifyOnly) std::fputs(summaryTable(results, wall, quiet).c_str(), stderr);
        if (!quiet && !options.verifyOnly) std::fputs(leftBehindLine(options, results, record).c_str(), stderr);
        if (!shown.empty() && (options.verify || options.verifyOnly)) {
          std::fputs(verificationTable(shown).c_str(), stderr);
          if (options.verifyOnly) std::fputs(failureList(results).c_str(), stderr);
        }
        return reportJson(options, record, results);
      });
}

}  // namespace qb::cli
