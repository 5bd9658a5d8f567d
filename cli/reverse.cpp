/*
 * Applies the changes made on the MySQL-side destination back to the PostgreSQL source after a
 * cut-over, either as a stream that runs until it is stopped or as a fallback that hands writes
 * back to the source. RunReverse wraps the work in a report. Inside it, reverse opens both
 * servers, reads the state stored on the source under the slot, refuses phases that cannot go on
 * and stores the phase Reversing before it applies anything. It then hands over to fallBack or
 * loops over the stream, reconnecting when a server is lost. One ReverseDoor carries notes, stop
 * requests and reconnections for both.
 */
#include "cli/reverse.h"

#include <cstdio>
#include <thread>

#include "cli/connections.h"
#include "cli/report.h"
#include "cli/report_json.h"
#include "cli/stop.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"
#include "engine/verify_table.h"
#include "follow/fallback.h"
#include "follow/live_move.h"
#include "follow/reverse.h"

namespace qb::cli {

namespace {

// Fills two roles, observer and reopener, so the same object is passed twice to the calls that
// take both. It holds only a reference to the endpoints, which must outlive it.
class ReverseDoor final : public follow::FollowObserver, public follow::Reopener {
 public:
  explicit ReverseDoor(Endpoints& endpoints, Verbosity verbosity) : endpoints_(endpoints), verbosity_(verbosity) {}
  bool stopAsked() const override { return stopRequested(); }
  void progress(const follow::FollowFigures& f) override {
    if (verbosity_ == Verbosity::Verbose)
      note("reverse: " + std::to_string(f.transactions) + " transactions, " + std::to_string(f.changes) + " rows applied");
  }
  void note(const std::string& line) override {
    std::fprintf(stderr, "%s %s\n", utcNow().c_str(), terminalLine(line).c_str());
    std::fflush(stderr);
  }
  void reopen(PgConnection& source) override { endpoints_.reopen(source); }
  void reopen(MyConnection& target) override { endpoints_.reopen(target); }

 private:
  Endpoints& endpoints_;
  Verbosity verbosity_;
};

// Turns the outcome of follow::fallBack into notes and JSON, and returns 0 only if the source took
// over again, else 1. The JSON is filled before that choice, so a fallback that did not complete
// still reports its tables.
int fallBack(PgConnection& source, MyConnection& target, ReverseDoor& door, follow::ReverseState& state,
             const Options& o, Json& json) {
  door.note("fallback: applying the destination's changes from " + follow::positionText(state.applied) +
            ", then fencing it");
  follow::FallbackSettings settings{o.conventions, o.retryFor, {}};
  if (o.verbosity == Verbosity::Verbose) settings.detail = [&door](const std::string& line) { door.note(line); };
  const follow::FallbackOutcome out = follow::fallBack(source, target, door, state, door, settings);
  Json tables = Json::array();
  for (const follow::FallbackTable& t : out.tables) {
    const std::string shown = t.verification ? verificationText(*t.verification) : "not compared";
    door.note("fallback: " + t.table.schema + "." + t.table.name + " " + shown);
    // A table without a verification counts as not equal: it is shown as "not compared" and its
    // equal is false.
    tables.push_back({{"schema", t.table.schema}, {"table", t.table.name}, {"verification", shown},
                      {"equal", t.verification && t.verification->equal}});
  }
  for (const std::string& s : out.sequences) door.note("fallback: sequence " + s);
  json = {{"slot", state.slot}, {"fell_back", out.fellBack}, {"tables", tables}, {"sequences", out.sequences},
          {"transactions_under_fence", out.transactions}, {"downtime_seconds", out.downtimeSeconds},
          {"phase", follow::phaseName(state.phase)}};
  if (!out.fellBack) return 1;
  char downtime[32];
  std::snprintf(downtime, sizeof downtime, "%.2f", out.downtimeSeconds);
  door.note("fallback done: every table equal; the source takes writes again and the destination refuses them "
            "(writes stopped for " + std::string(downtime) + " s)");
  return 0;
}

int reverse(const Options& o, RunRecord& record, Json& json) {
  Endpoints endpoints(o);
  PgConnection source;
  MyConnection target;
  try {
    endpoints.open(source, target);
  } catch (const DbError& e) {
    throw UsageError("reverse: " + e.description());
  }
  record.targetVersion = mysql_get_server_info(target.handle());
  record.dialect = dialectName(target.dialect());
  // The default name is worked out from the destination, so the connections must be open by now.
  const std::string slot = o.slot.empty() ? follow::defaultSlotName(target) : o.slot;
  std::optional<follow::ReverseState> state = follow::readReverseState(source, slot);
  if (!state)
    throw UsageError("reverse: the source records no cut-over of the slot " + slot +
                     " with the destination's binary-log position: --reverse follows a --cutover made while the "
                     "destination's binary log was on (see --check --reverse)");
  // Tested ahead of the general phase rule, so that a finished move gets a message of its own.
  if (state->phase == follow::Phase::FellBack)
    throw UsageError("reverse: the move with the slot " + slot + " went back to the source already");
  if (!follow::canMove(state->phase, follow::Phase::Reversing))
    throw UsageError(std::string("reverse: the way back of the slot ") + slot + " is " + follow::phaseName(state->phase));
  ReverseDoor door(endpoints, o.verbosity);
  installStopHandler();
  // Only a plain reverse lifts a fence left on the destination; a fallback is about to put one up
  // itself.
  if (o.command == Command::Reverse) {
    const std::vector<std::string> lifted = follow::liftLeftTargetFence(source, target, *state);
    std::string list;
    for (const std::string& t : lifted) list += (list.empty() ? "" : ", ") + t;
    if (!lifted.empty())
      door.note("reverse: an earlier --fallback ended with the destination's tables refusing writes; " + list +
                " take writes again");
  }
  // The source's record is written first: if that write throws, the copy in memory still holds the
  // old phase. A run that finds Reversing stored already writes nothing.
  if (state->phase != follow::Phase::Reversing) {
    follow::writeReversePhase(source, slot, follow::Phase::Reversing);
    state->phase = follow::Phase::Reversing;
  }
  if (o.command == Command::Fallback) return fallBack(source, target, door, *state, o, json);
  door.note("reverse: applying the destination's changes to the source from " + follow::positionText(state->applied) +
            "; Ctrl-C stops");
  const auto since = std::chrono::steady_clock::now();
  uint64_t transactions = 0, rows = 0;
  // Captures by reference, so the JSON shows the figures and position at the moment of the call;
  // call it only when returning.
  const auto said = [&](int status) {
    json = {{"slot", slot}, {"transactions", transactions}, {"rows", rows},
            {"applied", follow::positionText(state->applied)}, {"phase", follow::phaseName(state->phase)}};
    return status;
  };
  // Only a lost connection leads to another round. The wait before reconnecting doubles up to a
  // cap: 500, 1000, 2000, 4000, 8000 ms, then 15000, because 16000 would be over it.
  for (auto pause = std::chrono::milliseconds(500);;) {
    try {
      const follow::ReverseFigures f = follow::reverseStream(source, target, door, *state, door, o.conventions);
      transactions += f.transactions;
      rows += f.rows;
      break;
    } catch (const follow::ReverseSchemaChange& e) {
      // A schema change ends the run at once with status 1 and is not retried.
      door.note("reverse stopped: " + e.description());
      return said(1);
    } catch (const DbError& e) {
      // A stop cuts the sessions: the open transaction is gone, the position before it kept.
      if (stopRequested()) break;
      // The error's number counts as well as whether both servers answer now, since 2000 to 2999
      // are the MySQL client library's own errors. So 2013, a connection lost during a query,
      // counts as lost even if both answer again, while 1062, a duplicate key, does not when both
      // answer.
      const bool lost = !follow::sourceAnswers(source) || !follow::targetAnswers(target) ||
                        e.number() == err::kConnectionClosed || (e.number() >= 2000 && e.number() < 3000);
      if (!lost || stopRequested() || std::chrono::steady_clock::now() - since > o.retryFor) {
        door.note("reverse stopped: " + e.description());
        return said(1);
      }
      door.note("reverse: a server was lost (" + e.description() + "); reconnecting for up to " +
                follow::durationText(o.retryFor));
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(15000));
      // A failed reconnection is not reported here: control goes round to the stream call, and a
      // database error from that is judged by the same tests.
      try {
        if (!follow::sourceAnswers(source)) endpoints.reopen(source);
        if (!follow::targetAnswers(target)) endpoints.reopen(target);
        // The stream goes on from the position the source has stored, not the one in memory; if no
        // state is found, the old one is kept.
        if (std::optional<follow::ReverseState> again = follow::readReverseState(source, slot)) state = again;
      } catch (const DbError&) {
      }
    }
  }
  door.note("reverse stopped: " + std::to_string(transactions) + " transactions (" + std::to_string(rows) +
            " rows) applied; the source stands at the destination's " + follow::positionText(state->applied) +
            "; run again to go on");
  // A stop the user asked for also ends here, so it gives status 0.
  return said(0);
}

}  // namespace

int RunReverse(const Options& options) {
  RunRecord record;
  std::vector<TableResult> results;
  Json reverseJson = Json::object();
  return reportedRun(
      options, record, [&] { return reverse(options, record, reverseJson); },
      [&] {
        // The common report comes as text, so it is parsed to add the reverse section. Its results
        // stay empty, as nothing here fills them.
        Json report = Json::parse(reportJson(options, record, results));
        report["reverse"] = reverseJson;
        return reportText(report);
      });
}

}  // namespace qb::cli
