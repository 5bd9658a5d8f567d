/*
 * Compares the tables for a fallback in two steps. The first opens a snapshot on the destination,
 * streams its changes to the source up to exactly that position and verifies each table whole,
 * starting over with a new snapshot when a server was lost and came back. The second runs under
 * the fence and, where the first result still holds, looks only at the rows changed since. Errors
 * met while comparing a table are kept with its result, so the caller decides what follows.
 */
#include "follow/fallback_check.h"

#include <algorithm>
#include <thread>

#include "engine/planning.h"
#include "engine/verify_table.h"
#include "follow/changed_rows.h"
#include "follow/reverse.h"

namespace qb::follow {

namespace {

using Clock = std::chrono::steady_clock;

// Empty when the server has no such status or gives it no value; openSnapshot takes both to mean
// that the position is unknown.
std::optional<std::string> statusValue(MyConnection& session, const std::string& name) {
  MyResult res = session.query("SHOW SESSION STATUS LIKE '" + name + "'");
  std::vector<std::optional<std::string>> row;
  if (!res.next(row) || row.size() < 2 || !row[1] || row[1]->empty()) return std::nullopt;
  return row[1];
}

// The destination in the snapshot's transaction: its queries are reads that neither commit nor end
// it, which the transaction still being open afterwards confirms.
std::vector<EarlyCheck> verifyInSnapshot(PgConnection& source, MyConnection& snapshot, const std::vector<StateTable>& tables,
                                         const Destination& destination) {
  std::vector<EarlyCheck> out;
  for (const StateTable& t : tables)
    out.push_back(checkEarly(source, t, destination,
                             [&](EarlyCheck& c) { c.verification = VerifyTable(source, snapshot, *c.plan); }));
  MyResult open = snapshot.query("SELECT @@in_transaction");
  std::vector<std::optional<std::string>> row;
  // If the transaction ended, the later reads saw newer data than the source holds, so no table's
  // result can stand. The error is set on each rather than thrown, and checkBeforeFence then looks
  // whether a server was lost.
  if (!open.next(row) || !row[0] || *row[0] != "1")
    for (EarlyCheck& c : out)
      c.verification.error = DbError(err::kProviderFailure, "the destination's snapshot ended during the first check");
  return out;
}

// The source or the destination lost: opened again for `retryFor`. False when both answered.
bool reopenLost(PgConnection& source, MyConnection& target, Reopener& reopener, FollowObserver& observer,
                std::chrono::seconds retryFor) {
  const bool s = !sourceAnswers(source), t = !targetAnswers(target);
  // With both servers answering, the failure was no lost connection, and the caller keeps the
  // original error.
  if (!s && !t) return false;
  const std::string lost = s && t ? "the source and the destination" : s ? "the source" : "the destination";
  observer.note("fallback: lost " + lost + " during the first check; reconnecting for up to " + durationText(retryFor));
  const auto since = Clock::now();
  // The pause doubles from half a second to a ceiling of 15: 0.5, 1, 2, 4, 8, 15, 15.
  for (auto pause = std::chrono::milliseconds(500);; pause = std::min(pause * 2, std::chrono::milliseconds(15000))) {
    try {
      // Asked afresh on every round, so a server reached in an earlier round is not opened a
      // second time.
      if (!sourceAnswers(source)) reopener.reopen(source);
      if (!targetAnswers(target)) reopener.reopen(target);
      observer.note("fallback: reached " + lost + " again; the first check is made again");
      return true;
    } catch (const DbError& e) {
      // Gives up as soon as the next pause would reach the deadline. With retryFor at 10 seconds
      // and attempts that fail at once, tries fall at 0, 0.5, 1.5, 3.5 and 7.5 seconds; the next
      // pause of 8 would end at 15.5, so the last error is thrown. With 0 there is one try.
      if (Clock::now() + pause >= since + retryFor || observer.stopAsked())
        throw DbError(e.number(), lost + " was lost during the fallback's first check and did not come back in " +
                                      durationText(retryFor) + ": " + e.description());
      observer.note("fallback: " + lost + " not reached yet: " + e.description());
    }
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

std::optional<BinlogPosition> openSnapshot(MyConnection& session) {
  // Only a repeatable read keeps the snapshot for the transaction's every read.
  session.execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  session.execute("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY");
  const std::optional<std::string> file = statusValue(session, "binlog_snapshot_file");
  const std::optional<std::string> offset = statusValue(session, "binlog_snapshot_position");
  if (!file || !offset) return std::nullopt;
  return BinlogPosition{*file, std::stoull(*offset), {}};
}

FirstCheck checkBeforeFence(PgConnection& source, MyConnection& target, Reopener& reopener, ReverseState& state,
                            FollowObserver& observer, const FallbackSettings& settings) {
  FirstCheck out;
  for (;;) {
    try {
      // A session of its own, new on each pass: the snapshot lives only as long as its
      // transaction, which must stay open through the stream and the comparison.
      MyConnection snapshot;
      reopener.reopen(snapshot);
      std::optional<BinlogPosition> at;
      try {
        at = openSnapshot(snapshot);
      } catch (const DbError& e) {
        // When the destination still answers, a failed snapshot is treated like one without a
        // position, and the fallback goes on with whole comparisons under the fence.
        if (!targetAnswers(target)) throw;
        observer.note("fallback: the destination's snapshot could not be opened (" + e.description() + ")");
      }
      if (!at) {
        observer.note("fallback: the destination does not say the binary-log position of a consistent snapshot (MySQL "
                      "has no binlog_snapshot_position): every table is compared whole once writes to it are refused");
        out.tables.clear();
        return out;
      }
      if (settings.detail)
        settings.detail("fallback: applying the destination's changes up to " + positionText(*at) +
                        ", then verifying every table there while the destination still takes writes");
      // Must finish before the comparison: only with the source at the snapshot's own position do
      // differing rows mean a real difference.
      out.transactions += reverseStream(source, target, reopener, state, observer, settings.conventions, at).transactions;
      if (observer.stopAsked()) return out;
      out.tables = verifyInSnapshot(source, snapshot, state.tables, destinationOf(target, settings.conventions));
      const bool failed = std::any_of(out.tables.begin(), out.tables.end(),
                                      [](const EarlyCheck& e) { return e.verification.error.has_value(); });
      // Errors with both servers answering are returned inside the tables; only a lost and
      // regained server makes another pass worthwhile.
      if (!failed || !reopenLost(source, target, reopener, observer, settings.retryFor)) return out;
    } catch (const ReverseSchemaChange&) {
      throw;
    } catch (const DbError&) {
      if (!reopenLost(source, target, reopener, observer, settings.retryFor)) throw;
    }
    // A commit the loss cut may have reached the source: its stored position says.
    if (const std::optional<ReverseState> stored = readReverseState(source, state.slot)) state.applied = stored->applied;
  }
}

FencedBackCheck checkFencedBack(PgConnection& source, MyConnection& target, const EarlyCheck& early,
                                const ChangedKeys& changed, const Destination& destination) {
  FencedBackCheck out;
  try {
    // The early result counts only if it had a plan, found the table equal and the columns still
    // have the same signature.
    const bool same = early.plan && early.verification.equal && columnSignature(source, early.table) == early.columns;
    const ChangedKeys::Table* keys = changed.find(early.table.schema, early.table.name);
    if (same && !(keys && keys->whole)) {
      out.verification = early.verification;
      // No changed keys for this table means that nothing was applied to it since, so the early
      // result stands as it is.
      if (!keys) return out;
      if (compareChangedRows(source, target, *early.plan, *keys).equal) {
        // Each change applied added, kept or removed one row of the table as it stood.
        out.verification.sourceRows = out.verification.targetRows = early.verification.targetRows + keys->netRows;
        return out;
      }
      out.changedRowsDiffer = true;
    }
    // Reached when the early result cannot be used, when the changes could not be kept by key, or
    // when the changed rows differ.
    out.whole = true;
    out.verification = VerifyTable(source, target, same ? *early.plan : planOf(source, early.table, destination));
  } catch (const DbError& e) {
    // Returned rather than thrown, so that fallBack can record it against this table and go on to
    // the others.
    out.error = e;
  }
  return out;
}

}  // namespace qb::follow
