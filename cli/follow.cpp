/*
 * Drives a live move from the command line: the copy, the follow of the source's changes after it,
 * and the commands that cut over, lift the fence, abandon or show the state. RunFollow runs
 * liveMove under reportedRun and puts the JSON it filled into the usual report as "follow".
 * liveMove opens the servers, settles the slot name and builds one LiveMove, which calls back into
 * FollowDoor for the table choice, reconnects, progress and notes; FollowDoor hands out a Copy for
 * the copying part. The run record and the table results belong to RunFollow and are shared by
 * reference, so every stage adds to the same report.
 */
#include "cli/follow.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iterator>

#include "cli/connections.h"
#include "cli/patterns.h"
#include "cli/progress_board.h"
#include "cli/report.h"
#include "cli/report_json.h"
#include "cli/reverse_status.h"
#include "cli/run.h"
#include "cli/stop.h"
#include "cli/terminal_text.h"
#include "cli/text_layout.h"
#include "cli/usage_error.h"
#include "convert/names.h"
#include "follow/fallback.h"
#include "follow/fence.h"
#include "follow/live_move.h"
#include "follow/source_side.h"

namespace qb::cli {

namespace {

Json tablesJson(const std::vector<std::pair<std::string, std::string>>& tables) {
  Json out = Json::array();
  for (const auto& [schema, name] : tables) out.push_back({{"schema", schema}, {"table", name}});
  return out;
}

// liveMove copies these keys straight into the "follow" object, beside slot, retained_wal_bytes
// and cutover, so a new key must not collide with those.
Json figuresJson(const follow::FollowFigures& f) {
  return {{"applied_lsn", lsnText(f.applied)}, {"transactions", f.transactions},
          {"changes", f.changes},              {"seconds", f.seconds},
          {"lag_seconds", f.lagSeconds},       {"caught_up", f.caughtUp},
          {"dropped_tables", tablesJson(f.droppedTables)}, {"not_followed", tablesJson(f.notFollowed)}};
}

// The command line's side of the copy's session: the run's board, then the summary.
class Copy final : public follow::CopyDoor {
 public:
  // Holds references only. The options are FollowDoor's copyOptions_, so a Copy must not outlive
  // the door that made it.
  Copy(const Options& o, RunRecord& record, std::vector<TableResult>& results)
      : o_(o), record_(record), results_(results), run_(o, record, results) {}

  std::vector<SessionPair> open() override {
    // The clock starts before the connections are opened, so the time in the summary includes
    // connecting; finish relies on open having run first.
    started_ = std::chrono::steady_clock::now();
    return run_.open();
  }
  RunSettings settings() const override { return run_.settings(); }
  SessionObserver& observer() override { return run_.observer(); }
  std::vector<TableResult>& results() override { return results_; }
  RunRecord& record() override { return record_; }

  // The exit status is CopyRun's alone. The table is printed in quiet mode too, with the quiet
  // flag passed on to it, while the line about what was left behind is dropped.
  int finish(const RunSession& session, const RunSummary& summary) override {
    const int status = run_.finish(session, summary);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::fputs(summaryTable(results_, wall, o_.verbosity == Verbosity::Quiet, outputColumns(STDERR_FILENO)).c_str(), stderr);
    if (o_.verbosity != Verbosity::Quiet) std::fputs(leftBehindLine(o_, results_, record_).c_str(), stderr);
    return status;
  }

 private:
  const Options& o_;
  RunRecord& record_;
  std::vector<TableResult>& results_;
  CopyRun run_;
  std::chrono::steady_clock::time_point started_;
};

// The command line's side of the live move: the copy through the run, the follow's progress as a
// line rewritten in place on a terminal (a log line every ten seconds otherwise), its events on
// standard error, the cut-over's verification table.
class FollowDoor final : public follow::LiveMoveObserver {
 public:
  FollowDoor(const Options& o, Endpoints& endpoints, RunRecord& record, std::vector<TableResult>& results)
      : o_(o), endpoints_(endpoints), record_(record), results_(results), live_(liveTerminal()) {}
  // Closes an open progress line when an exception unwinds as well: the door lives inside
  // liveMove's try block, so this runs before the handlers there.
  ~FollowDoor() override { endLine(); }

  bool stopAsked() const override { return stopRequested(); }

  // Endpoints keeps a password typed at the first login and its reopen does not prompt, so a
  // reconnect needs nobody at the terminal.
  void reopen(PgConnection& source) override { endpoints_.reopen(source); }
  void reopen(MyConnection& target) override { endpoints_.reopen(target); }

  std::vector<follow::MovedTable> chosenTables(PgConnection& source) override {
    std::vector<follow::MovedTable> out;
    for (const std::string& name : chosenTableNames(source, o_)) {
      out.push_back(follow::resolveTable(source, o_.schema ? TableRef::qualified(*o_.schema, name) : TableRef::listed(name)));
    }
    return out;
  }

  std::unique_ptr<follow::CopyDoor> copyDoor(bool replace) override {
    // Kept in a member because the returned Copy refers to it. Another call overwrites it, so a
    // door from an earlier call would then see the new options.
    copyOptions_ = o_;
    copyOptions_.command = Command::Copy;
    if (replace) copyOptions_.mode = Mode::Drop;
    return std::make_unique<Copy>(copyOptions_, record_, results_);
  }

  // The follow ends a transaction cleanly by itself; the connections are cut only if it hangs.
  void following() override {
    installStopHandler();
    setStopGrace(std::chrono::seconds(10));
  }

  void progress(const follow::FollowFigures& f) override {
    if (o_.verbosity == Verbosity::Quiet) return;
    const auto now = std::chrono::steady_clock::now();
    // An average over the follow's seconds: 5000 changes in 20 s show as 250 changes/s. Zero
    // seconds give 0 rather than a division by zero.
    const double rate = f.seconds > 0 ? f.changes / f.seconds : 0;
    char text[200];
    // snprintf cuts the text at 199 characters and a terminator, so long figures shorten the line
    // instead of overrunning the buffer.
    std::snprintf(text, sizeof text, "following: lag %s, %.1f s; %.0f changes/s; %llu transactions applied; at %s",
                  follow::sizeText(f.behindBytes).c_str(), f.lagSeconds, rate,
                  static_cast<unsigned long long>(f.transactions), lsnText(f.applied).c_str());
    if (live_) {
      // The carriage return goes back to the first column, and the escape sequence clears what a
      // longer previous text would leave at the end.
      std::fprintf(stderr, "\r%s\033[K", text);
      std::fflush(stderr);
      // Remembers that the cursor stands in the middle of a line, so that endLine breaks it before
      // anything else is printed.
      onLine_ = true;
    } else if (now - lastLog_ >= std::chrono::seconds(o_.verbosity == Verbosity::Verbose ? 1 : 10)) {
      // Only a written line moves the time on; calls held back by the interval do not postpone the
      // next one.
      lastLog_ = now;
      std::fprintf(stderr, "%s\n", text);
    }
  }

  // Printed whatever the verbosity, whereas detail keeps silent in quiet mode. The progress line
  // is ended first, or the note would be appended to it.
  void note(const std::string& line) override {
    endLine();
    std::fprintf(stderr, "%s\n", terminalText(line).c_str());
  }

  void detail(const std::string& line) override {
    if (o_.verbosity != Verbosity::Quiet) note(line);
  }

  // The rows are appended to the shared results, so the cut-over's comparison reaches the JSON
  // report as well as the table printed here.
  void verified(const std::vector<follow::CutoverTable>& tables) override {
    for (const follow::CutoverTable& t : tables) {
      TableResult& r = results_.emplace_back();
      r.table = t.table.schema + "." + t.table.name;
      r.target = t.table.target;
      // A table dropped on the source is NotStarted even if it has an error too. Ok means only
      // that no error was met; the result of the comparison is in verification.
      r.status = t.droppedOnSource ? TableStatus::NotStarted : t.error ? TableStatus::Failed : TableStatus::Ok;
      if (t.droppedOnSource) r.errorText = "dropped on the source, kept as it stood";
      if (t.error) {
        r.errorNumber = t.error->number();
        r.errorText = t.error->description();
      }
      r.verification = t.verification;
      r.verifySeconds = t.seconds;
    }
    endLine();
    std::fputs(verificationTable(results_, outputColumns(STDERR_FILENO)).c_str(), stderr);
  }

  // Writes the newline only while a progress line is open, so repeated calls, such as liveMove's
  // and then the destructor's, add no blank lines.
  void endLine() {
    if (onLine_) std::fputc('\n', stderr);
    onLine_ = false;
  }

 private:
  const Options& o_;
  Endpoints& endpoints_;
  RunRecord& record_;
  std::vector<TableResult>& results_;
  bool live_;
  bool onLine_ = false;
  std::chrono::steady_clock::time_point lastLog_{};
  Options copyOptions_;  // the copy's: no follow, --mode drop on a copy started over
};

// Turns the end of a follow or cut-over into the exit status: 0 only for a finished cut-over, the
// copy's own status when the copy did not finish. An empty error text leaves record.error as it
// was.
int moveStatus(const follow::MoveOutcome& out, RunRecord& record) {
  switch (out.end) {
    case follow::MoveEnd::CutOver:
      return 0;
    case follow::MoveEnd::Failed:
      if (!out.error.empty()) record.error = out.error;
      return 1;
    case follow::MoveEnd::CopyUnfinished:
      return out.copyStatus;
    case follow::MoveEnd::Stopped:
      break;
  }
  // Stopped is the one end that breaks out of the switch; the record is marked so that the report
  // can tell a stop from a failure.
  record.stopped = true;
  return kStoppedStatus;
}

// What running again does in each phase.
constexpr const char* kNextStep[] = {
    "--follow copies again from the start (the copy did not finish)",
    "--follow goes on following; --cutover ends the move",
    "a cut-over was checking the tables before its fence: --follow goes on, --cutover starts it again",
    "a cut-over ended with the fence possibly up: --cutover finishes it (the tables compared whole), --unfence "
    "lifts the fence",
    "every table compared equal under the fence: --cutover removes the slot, the publication and this state",
    "the cut-over was removing the slot and the publication: --cutover finishes it",
    "a cut-over failed or was stopped and its fence was lifted: --follow goes on, --cutover tries again",
    "the follow stopped on a change it could not apply: mend the cause, then --follow goes on",
};
// The texts are indexed by the phase's number. The assert ties their count to Failed being the
// last phase but cannot see their order, so a phase that moves must take its text along.
static_assert(std::size(kNextStep) == static_cast<size_t>(follow::Phase::Failed) + 1);

// --status: the state row, and what the source holds of the move, on standard output.
Json moveStatus(const std::optional<follow::FollowState>& state, PgConnection& source, const std::string& slot) {
  // These three come from the source by slot name, so they are reported even when the destination
  // holds no state.
  const std::optional<int64_t> wal = follow::retainedWal(source, slot);
  const bool slotThere = follow::slotExists(source, slot);
  const bool fenced = follow::fenceRaised(source, slot);
  std::string text = "slot " + slot + ": ";
  Json json = {{"slot_exists", slotThere}, {"fenced", fenced}};
  // Without a state the phase is null and the applied_lsn, publication and tables keys are absent.
  if (!state) {
    text += "no live move recorded on the destination";
    json["phase"] = nullptr;
  } else {
    json["phase"] = follow::phaseName(state->phase);
    json["applied_lsn"] = lsnText(state->applied);
    json["publication"] = state->publication;
    Json tables = Json::array();
    text += std::string(follow::phaseName(state->phase)) + "\n  applied up to " + lsnText(state->applied) +
            " (written " + state->updated + " UTC)\n  publication " + state->publication +
            (state->ownPublication ? " (made by the move)" : "") + "\n  " + std::to_string(state->tables.size()) +
            " tables:";
    for (const follow::StateTable& t : state->tables) {
      tables.push_back({{"schema", t.schema}, {"table", t.name}, {"target", t.target}});
      // The target is shown only when it is recorded, as in "public.orders -> orders".
      text += " " + t.schema + "." + t.name + (t.target.empty() ? "" : " -> " + t.target);
    }
    json["tables"] = tables;
    text += std::string("\n  next: ") + kNextStep[static_cast<size_t>(state->phase)];
  }
  text += "\n  on the source: " + std::string(slotThere ? "the slot exists" : "no slot") +
          (wal ? ", keeping " + follow::sizeText(*wal) + " of WAL" : "") +
          (fenced ? "; the followed tables are fenced" : "; no fence") + "\n";
  std::fputs(terminalText(text).c_str(), stdout);
  return json;
}

// A server's refusal while setting up (no logical WAL, no right to replicate, a slot in use) ends
// the run as a set-up error; the follow's own failures are said where they happen.
int liveMove(const Options& o, RunRecord& record, std::vector<TableResult>& results, Json& json) {
  // Prefixed to a DbError caught below, so the message names the command that met it.
  const char* step = o.command == Command::Cutover   ? "cut-over: "
                     : o.command == Command::Abandon ? "abandon: "
                     : o.command == Command::Unfence ? "unfence: "
                     : o.command == Command::Status  ? "status: "
                                                     : "follow: ";
  try {
    Endpoints endpoints(o);
    PgConnection source;
    MyConnection target;
    // Going back to the source needs nothing of the destination once the slot is named.
    if (o.command == Command::Unfence && !o.slot.empty())
      endpoints.openSourceOnly(source);
    else
      endpoints.open(source, target);
    const char* version = PQparameterStatus(source.handle(), "server_version");
    record.sourceVersion = version ? version : "";
    // The destination stays closed when --unfence comes with a named slot, so uses of it that such
    // a run can reach have to ask isOpen first.
    if (target.isOpen()) {
      record.targetVersion = mysql_get_server_info(target.handle());
      record.dialect = dialectName(target.dialect());
    }
    // The default name is derived from the destination, which is open here: the one branch that
    // leaves it closed requires a slot name. A derived name passes the same check as a typed one.
    const std::string slot = o.slot.empty() ? follow::defaultSlotName(target) : o.slot;
    if (!follow::validSlotName(slot))
      throw UsageError("--slot: \"" + slot + "\" is not a slot name (lower-case letters, digits and _, 63 at most)");
    json["slot"] = slot;
    FollowDoor door(o, endpoints, record, results);
    // The follow writes to the tables the copy named, a case clash's renames among them.
    Conventions conventions = o.conventions;
    // Matters only where source spelling meets a destination that folds table names: there Orders
    // and orders would fall on one name.
    if (target.isOpen() && conventions.spelling == Spelling::Source && target.settings().foldsTableNames)
      conventions.tableNames = caseClashNames(chosenTableNames(source, o));
    // Declared after the connections and the door it works with, so it is destroyed before them.
    follow::LiveMove move(source, target, {slot, o.publication, conventions, o.walWarnBytes, o.retryFor}, door);
    if (o.command == Command::Abandon) {
      // Given up, the way back leaves the destination as the application's: a fallback that ended
      // with its fence up would leave it refusing writes.
      std::vector<std::string> unfenced;
      // A damaged reverse state is passed over, so that it cannot keep the move from being
      // abandoned. A DbError does leave this block, before move.abandon() has removed anything.
      if (target.isOpen()) try {
          if (std::optional<follow::ReverseState> back = follow::readReverseState(source, slot))
            unfenced = follow::liftLeftTargetFence(source, target, *back);
        } catch (const follow::DamagedState&) {
        }
      // Returns what was really removed. An empty list is reported as nothing to abandon and still
      // ends with status 0.
      const std::vector<std::string> removed = move.abandon();
      std::string list;
      for (const std::string& item : removed) list += (list.empty() ? "" : ", ") + item;
      door.note(removed.empty() ? "nothing to abandon: no slot, publication or follow state named " + slot
                                : "abandoned: removed " + list + "; the copied tables stay");
      std::string tables;
      for (const std::string& t : unfenced) tables += (tables.empty() ? "" : ", ") + t;
      if (!unfenced.empty()) door.note("abandon: the destination's " + tables + " take writes again (an earlier --fallback had fenced them)");
      return 0;
    }
    if (o.command == Command::Status) {
      json["status"] = moveStatus(move.status(), source, slot);
      // A null from reverseStatus leaves the "reverse" key out altogether.
      if (Json back = reverseStatus(source, target, slot); !back.is_null()) json["status"]["reverse"] = back;
      return 0;
    }
    follow::MoveOutcome out;
    if (o.command == Command::Unfence) {
      // Lifting nothing is no failure: the status is 0 either way, and an empty "unfenced" array
      // tells the two cases apart.
      const std::vector<std::string> lifted = move.unfence();
      json["unfenced"] = lifted;
      std::string list;
      for (const std::string& t : lifted) list += (list.empty() ? "" : ", ") + t;
      door.note(lifted.empty() ? "no fence of the slot " + slot + " on the source: nothing to lift"
                               : "fence of the slot " + slot + " lifted: " + list + " take writes again");
      return 0;
    }
    if (o.command == Command::Cutover) {
      // The cut-over works with two destination sessions, the one opened above and this one, which
      // has to stay open until cutover returns.
      MyConnection second;
      endpoints.openTarget(second);
      // Installed before the cut-over begins, so that a stop request can be seen through
      // door.stopAsked() while it runs; for a follow, FollowDoor::following() does this.
      installStopHandler();
      out = move.cutover(second);
    } else {
      out = move.follow();
    }
    door.endLine();
    // When nothing was streamed the figures are absent from the report instead of standing there
    // as zeros.
    if (out.streamed) {
      const Json shown = figuresJson(out.figures);
      for (const auto& [key, value] : shown.items()) json[key] = value;
    }
    if (out.retainedWal) json["retained_wal_bytes"] = *out.retainedWal;
    // Downtime runs from the raising of the fence to its lifting: raised at 12.0 s and lifted at
    // 15.5 s gives 3.5. A fence with no lifting time counts up to now, and one that was never
    // raised gives 0.
    if (o.command == Command::Cutover)
      json["cutover"] = {{"downtime_seconds",
                          out.fenced ? std::chrono::duration<double>(out.lifted.value_or(std::chrono::steady_clock::now()) -
                                                                     *out.fenced)
                                           .count()
                                     : 0.0}};
    return moveStatus(out, record);
  } catch (const follow::MoveRefused& e) {
    // A refusal carries its full wording already, so it gets no step prefix.
    throw UsageError(e.what());
  } catch (const DbError& e) {
    throw UsageError(step + e.description());
  }
}

}  // namespace

// The follow object starts empty and liveMove fills it step by step, so the report holds whatever
// had been set by the time it is built.
int RunFollow(const Options& options) {
  RunRecord record;
  std::vector<TableResult> results;
  Json follow = Json::object();
  return reportedRun(
      options, record, [&] { return liveMove(options, record, results, follow); },
      [&] {
        // reportJson returns finished text, which is parsed again so that the follow part can be
        // added before it is written out.
        Json report = Json::parse(reportJson(options, record, results));
        report["follow"] = follow;
        return reportText(report);
      });
}

}  // namespace qb::cli
