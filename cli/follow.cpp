#include "cli/follow.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/connections.h"
#include "cli/patterns.h"
#include "cli/progress_board.h"
#include "cli/report.h"
#include "cli/report_json.h"
#include "cli/run.h"
#include "cli/stop.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"
#include "engine/auto_increment.h"
#include "engine/planning.h"
#include "engine/verify_table.h"
#include "follow/follower.h"
#include "follow/state.h"

namespace qb::cli {

namespace {

using SourceNames = std::vector<std::pair<std::string, std::string>>;  // schema, table

constexpr int kInterrupted = kStoppedStatus;

std::string sizeText(int64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

// Slot names take lower-case letters, digits and underscores, 63 at most.
bool validSlotName(const std::string& name) {
  return !name.empty() && name.size() <= 63 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// One slot per destination database by default, so that two moves do not take each other's.
std::string defaultSlot(MyConnection& target) {
  MyResult res = target.query("SELECT DATABASE()");
  std::vector<std::optional<std::string>> row;
  std::string database = res.next(row) && row[0] ? *row[0] : "";
  std::string name = "quillbridge_";
  for (char c : database) name += std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) : '_';
  return name.substr(0, 63);
}

SourceNames resolve(PgConnection& source, const Options& o, const std::vector<std::string>& names) {
  SourceNames out;
  for (const std::string& name : names) {
    const TableRef ref = o.schema ? TableRef::qualified(*o.schema, name) : TableRef::listed(name);
    const PgResult r = source.execParams(
        "SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.oid = $1::regclass",
        {ref.sqlName()});
    out.emplace_back(std::string(r.value(0, 0)), std::string(r.value(0, 1)));
  }
  return out;
}

std::optional<int64_t> retainedWal(PgConnection& source, const std::string& slot) {
  const PgResult r = source.execParams(
      "SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), restart_lsn)::bigint FROM pg_replication_slots "
      "WHERE slot_name = $1",
      {slot});
  if (r.rows() == 0 || r.isNull(0, 0)) return std::nullopt;
  return std::stoll(std::string(r.value(0, 0)));
}

// A slot is busy for a moment after its walsender's connection closes.
void dropSlot(PgConnection& source, const std::string& slot) {
  for (int attempt = 0;; ++attempt) {
    try {
      source.execParams("SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots WHERE slot_name = $1",
                        {slot});
      return;
    } catch (const DbError& e) {
      if (e.sqlstate() != "55006" || attempt == 50) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Looked up first: DROP ... IF EXISTS would have the server print a notice on our standard error.
void dropPublication(PgConnection& source, const std::string& publication) {
  if (source.execParams("SELECT 1 FROM pg_publication WHERE pubname = $1", {publication}).rows() > 0)
    source.exec("DROP PUBLICATION " + pgQuoteIdent(publication));
}

void makePublication(PgConnection& source, const std::string& publication, const SourceNames& tables) {
  std::string list;
  for (const auto& [schema, name] : tables) list += (list.empty() ? "" : ", ") + pgQuoteIdent(schema) + "." + pgQuoteIdent(name);
  dropPublication(source, publication);
  source.exec("CREATE PUBLICATION " + pgQuoteIdent(publication) + " FOR TABLE " + list +
              " WITH (publish_via_partition_root = true)");
}

// The follow's progress: a line rewritten in place on a terminal, a log line every ten seconds
// otherwise; the slot's retained WAL looked at every half minute and warned about above the limit.
class FollowDisplay final : public follow::FollowObserver {
 public:
  FollowDisplay(const Options& o, PgConnection& source, std::string slot)
      : o_(o), source_(source), slot_(std::move(slot)), live_(liveTerminal()) {}
  ~FollowDisplay() override { endLine(); }

  bool stopAsked() const override { return stopRequested(); }

  void progress(const follow::FollowFigures& f) override {
    const auto now = std::chrono::steady_clock::now();
    // The source's own position, looked at every other second: how much WAL is not applied yet.
    if (now - lastEndCheck_ >= std::chrono::seconds(2)) {
      lastEndCheck_ = now;
      if (const auto end = parseLsn(source_.exec("SELECT pg_current_wal_insert_lsn()").value(0, 0))) sourceEnd_ = *end;
    }
    // With nothing waiting here, the server has decoded up to what it last said it sent.
    const Lsn done = f.caughtUp ? std::max(f.applied, f.serverEnd) : f.applied;
    const int64_t behind = sourceEnd_ > done ? static_cast<int64_t>(sourceEnd_ - done) : 0;
    const double rate = f.seconds > 0 ? f.changes / f.seconds : 0;
    char text[200];
    std::snprintf(text, sizeof text, "following: lag %s, %.1f s; %.0f changes/s; %llu transactions applied; at %s",
                  sizeText(behind).c_str(), f.lagSeconds, rate, static_cast<unsigned long long>(f.transactions),
                  lsnText(f.applied).c_str());
    if (now - lastWalCheck_ >= std::chrono::seconds(30)) {
      lastWalCheck_ = now;
      if (const std::optional<int64_t> held = retainedWal(source_, slot_); held && *held > o_.walWarnBytes)
        note("warning: the slot " + slot_ + " keeps " + sizeText(*held) + " of WAL on the source");
    }
    if (o_.verbosity == Verbosity::Quiet) return;
    if (live_) {
      std::fprintf(stderr, "\r%s\033[K", text);
      std::fflush(stderr);
      onLine_ = true;
    } else if (now - lastLog_ >= std::chrono::seconds(o_.verbosity == Verbosity::Verbose ? 1 : 10)) {
      lastLog_ = now;
      std::fprintf(stderr, "%s\n", text);
    }
  }

  void note(const std::string& line) override {
    endLine();
    std::fprintf(stderr, "%s\n", terminalText(line).c_str());
  }

  void endLine() {
    if (onLine_) std::fputc('\n', stderr);
    onLine_ = false;
  }

 private:
  const Options& o_;
  PgConnection& source_;
  std::string slot_;
  bool live_;
  bool onLine_ = false;
  std::chrono::steady_clock::time_point lastLog_{}, lastWalCheck_ = std::chrono::steady_clock::now(), lastEndCheck_{};
  Lsn sourceEnd_ = 0;
};

Json figuresJson(const follow::FollowFigures& f) {
  return {{"applied_lsn", lsnText(f.applied)}, {"transactions", f.transactions}, {"changes", f.changes},
          {"seconds", f.seconds},              {"lag_seconds", f.lagSeconds},    {"caught_up", f.caughtUp}};
}

class Follow {
 public:
  Follow(const Options& o, RunRecord& record, std::vector<TableResult>& results, Json& json)
      : o_(o), record_(record), results_(results), json_(json), endpoints_(o) {}

  // A server's refusal while setting up (no logical WAL, no right to replicate, a slot in use) ends
  // the run as a set-up error; the follow's own failures are said where they happen.
  int operator()() {
    try {
      return run();
    } catch (const DbError& e) {
      throw UsageError(std::string(o_.cutover ? "cut-over: " : "follow: ") + e.description());
    }
  }

 private:
  int run() {
    endpoints_.open(source_, target_);
    const char* version = PQparameterStatus(source_.handle(), "server_version");
    record_.sourceVersion = version ? version : "";
    record_.targetVersion = mysql_get_server_info(target_.handle());
    record_.dialect = dialectName(target_.dialect());
    slot_ = o_.slot.empty() ? defaultSlot(target_) : o_.slot;
    if (!validSlotName(slot_))
      throw UsageError("--slot: \"" + slot_ + "\" is not a slot name (lower-case letters, digits and _, 63 at most)");
    json_["slot"] = slot_;
    std::optional<follow::FollowState> state = follow::readState(target_, slot_);
    if (o_.cutover) return cutover(state);
    if (!state || state->phase == follow::Phase::Copying) {
      const bool again = state.has_value();
      if (again) startOver(*state);
      const int status = copy(again);
      if (status != 0) return status;
      state = follow::readState(target_, slot_);
    }
    installStopHandler();
    const follow::FollowFigures f = followFrom(*state, std::nullopt);
    if (failed_) return 1;
    const std::optional<int64_t> held = retainedWal(source_, slot_);
    std::fprintf(stderr,
                 "stopped: applied up to %s (%llu transactions, %llu changes). The slot %s keeps %s of WAL on the "
                 "source: run the same command again to go on, or --cutover once the application's writes have "
                 "stopped.\n",
                 lsnText(f.applied).c_str(), static_cast<unsigned long long>(f.transactions),
                 static_cast<unsigned long long>(f.changes), terminalLine(slot_).c_str(), held ? sizeText(*held).c_str() : "no");
    if (held) json_["retained_wal_bytes"] = *held;
    record_.stopped = true;
    return kInterrupted;
  }

  // An earlier follow stopped during its copy: its slot's snapshot is gone, so the copy starts over.
  void startOver(const follow::FollowState& state) {
    std::fprintf(stderr,
                 "the copy of an earlier --follow with slot %s did not finish: its slot is dropped and the copy "
                 "starts over, replacing the tables\n",
                 terminalLine(slot_).c_str());
    dropSlot(source_, slot_);
    if (state.ownPublication) dropPublication(source_, state.publication);
  }

  int copy(bool again) {
    const SourceNames names = resolve(source_, o_, chosenTableNames(source_, o_));
    const bool own = o_.publication.empty();
    const std::string publication = own ? slot_ : o_.publication;
    if (own) makePublication(source_, publication, names);
    follow::FollowState state{slot_, publication, own, follow::Phase::Copying, 0, {}};
    for (const auto& [schema, name] : names) state.tables.push_back({schema, name, ""});
    follow::writeState(target_, state);
    // Kept idle until every job has imported its snapshot: the copy is the state at the slot's
    // consistent point, and the stream starts right after it.
    ReplicationConnection exporter = ReplicationConnection::openBeside(source_);
    const ReplicationSlot slot = exporter.createSlot(slot_);
    Options copyOptions = o_;
    copyOptions.follow = false;
    copyOptions.snapshot = slot.snapshot;
    if (again) copyOptions.mode = Mode::Drop;
    const auto started = std::chrono::steady_clock::now();
    const int status = runCopy(copyOptions, record_, results_);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fputs(summaryTable(results_, wall, o_.verbosity == Verbosity::Quiet).c_str(), stderr);
    if (o_.verbosity != Verbosity::Quiet) std::fputs(leftBehindLine(o_, results_, record_).c_str(), stderr);
    if (status != 0 || record_.stopped) {
      std::fprintf(stderr,
                   "the copy did not finish: the slot %s stays until --follow runs again, which starts the copy "
                   "over\n",
                   terminalLine(slot_).c_str());
      return record_.stopped ? kInterrupted : status;
    }
    state.phase = follow::Phase::Following;
    state.applied = slot.consistentPoint;
    for (size_t i = 0; i < state.tables.size() && i < results_.size(); ++i) state.tables[i].target = results_[i].target;
    follow::writeState(target_, state);
    if (o_.verbosity != Verbosity::Quiet)
      std::fprintf(stderr, "copied at %s; following the changes since (Ctrl-C stops)\n",
                   lsnText(slot.consistentPoint).c_str());
    return 0;
  }

  follow::FollowFigures followFrom(const follow::FollowState& state, std::optional<Lsn> until) {
    // The follow ends a transaction cleanly by itself; the connections are cut only if it hangs.
    setStopGrace(std::chrono::seconds(10));
    SourceNames names;
    std::vector<std::string> targets;
    for (const follow::StateTable& t : state.tables) {
      names.emplace_back(t.schema, t.name);
      targets.push_back(t.target);
    }
    std::vector<follow::FollowedTable> tables = follow::followedTables(source_, target_, names, targets, o_.conventions);
    FollowDisplay display(o_, source_, slot_);
    follow::FollowFigures figures;
    try {
      figures = follow::followChanges(source_, target_, tables, {slot_, state.publication, state.applied, until, o_.conventions}, display);
    } catch (const DbError& e) {
      display.endLine();
      const std::optional<follow::FollowState> now = target_.isOpen() ? readStateQuietly() : std::nullopt;
      std::fprintf(stderr,
                   "follow stopped: %s\nThe destination holds every change up to %s; the slot %s is kept: mend the "
                   "cause and run --follow again.\n",
                   terminalText(e.description()).c_str(), lsnText(now ? now->applied : state.applied).c_str(), terminalLine(slot_).c_str());
      record_.error = e.description();
      failed_ = true;
    }
    display.endLine();
    const Json shown = figuresJson(figures);
    for (const auto& [key, value] : shown.items()) json_[key] = value;
    return figures;
  }

  std::optional<follow::FollowState> readStateQuietly() {
    try {
      return follow::readState(target_, slot_);
    } catch (const DbError&) {
      return std::nullopt;
    }
  }

  int cutover(const std::optional<follow::FollowState>& state) {
    if (!state) throw UsageError("the destination has no follow with the slot " + slot_ + ": run --follow first");
    if (state->phase == follow::Phase::Copying)
      throw UsageError("the copy of the follow with the slot " + slot_ + " did not finish: run --follow again");
    // The insert position: a commit made without waiting for its flush (synchronous_commit off)
    // lies past pg_current_wal_lsn(), the write position, and must be applied too.
    const std::optional<Lsn> until = parseLsn(source_.exec("SELECT pg_current_wal_insert_lsn()").value(0, 0));
    if (o_.verbosity != Verbosity::Quiet)
      std::fprintf(stderr, "cut-over: applying the changes up to %s\n", lsnText(*until).c_str());
    installStopHandler();
    const follow::FollowFigures f = followFrom(*state, until);
    if (failed_) return 1;
    if (stopRequested()) {
      record_.stopped = true;
      std::fprintf(stderr, "stopped before the cut-over ended: the slot %s and the follow are kept\n", terminalLine(slot_).c_str());
      return kInterrupted;
    }
    MyConnection second;
    endpoints_.openTarget(second);
    bool allEqual = true;
    for (const follow::StateTable& t : state->tables) {
      TableResult& r = results_.emplace_back();
      r.table = t.schema + "." + t.name;
      r.target = t.target;
      r.status = TableStatus::Ok;
      try {
        // Sequences are not streamed: each counter starts past the source's last value.
        const TablePlan plan = readTablePlan(source_, TableRef::qualified(t.schema, t.name), destinationOf(target_, o_.conventions));
        CarryAutoIncrement(target_, plan);
        r.verification = VerifyTable(source_, target_, plan, &second);
      } catch (const DbError& e) {
        r.status = TableStatus::Failed;
        r.errorNumber = e.number();
        r.errorText = e.description();
      }
      allEqual = allEqual && r.status == TableStatus::Ok && r.verification && r.verification->equal;
    }
    std::fputs(verificationTable(results_).c_str(), stderr);
    if (!allEqual) {
      std::fprintf(stderr, "cut-over not finished: a table differs; the slot %s and the follow's state are kept\n",
                   terminalLine(slot_).c_str());
      return 1;
    }
    dropSlot(source_, slot_);
    if (state->ownPublication) dropPublication(source_, state->publication);
    follow::dropState(target_, slot_);
    if (o_.verbosity != Verbosity::Quiet)
      std::fprintf(stderr, "cut-over done at %s: %zu tables equal; the slot, the publication and the follow's state are removed\n",
                   lsnText(f.applied).c_str(), results_.size());
    return 0;
  }

  const Options& o_;
  RunRecord& record_;
  std::vector<TableResult>& results_;
  Json& json_;
  Endpoints endpoints_;
  PgConnection source_;
  MyConnection target_;
  std::string slot_;
  bool failed_ = false;
};

}  // namespace

int RunFollow(const Options& options) {
  RunRecord record;
  std::vector<TableResult> results;
  Json follow = Json::object();
  return reportedRun(
      options, record, [&] { return Follow(options, record, results, follow)(); },
      [&] {
        Json report = Json::parse(reportJson(options, record, results));
        report["follow"] = follow;
        return reportText(report);
      });
}

}  // namespace qb::cli
