#include "follow/live_move.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "engine/planning.h"
#include "follow/changed_keys.h"
#include "follow/cutover_check.h"
#include "follow/fence.h"
#include "follow/reconnect.h"
#include "follow/slot_wait.h"
#include "follow/reverse_state.h"
#include "follow/source_side.h"

// The cut-over's steps: the check while the source takes writes, the fence, the comparison under it,
// the clean-up; and the fence lifted after a failure or by --unfence.
namespace qb::follow {

namespace {

using Clock = std::chrono::steady_clock;
using SourceNames = std::vector<std::pair<std::string, std::string>>;  // schema, table

// What the cut-over did not carry: tables dropped on the source and tables it never followed.
std::string unfollowedText(const FollowFigures& f) {
  const auto list = [](const std::vector<SourceName>& tables) {
    std::string text;
    for (const SourceName& t : tables) text += (text.empty() ? "" : ", ") + sourceTableText(t);
    return text;
  };
  std::string text;
  if (!f.droppedTables.empty())
    text = "dropped on the source, kept on the destination as they stood: " + list(f.droppedTables);
  if (!f.notFollowed.empty())
    text += std::string(text.empty() ? "" : "\n") + "not followed, so not on the destination: " + list(f.notFollowed);
  return text;
}

}  // namespace

// The cut-over's checking sessions beside the follow's: a server lost under them is reconnected to
// for --retry-for, as the follow does, so that a lost server is never taken for a table that
// differs. False when every session answered.
bool LiveMove::reopenLost(MyConnection& second, const std::string& during) {
  const bool source = !sourceAnswers(source_), target = !targetAnswers(target_) || !targetAnswers(second);
  if (!source && !target) return false;
  const std::string lost = source && target ? "the source and the destination" : source ? "the source" : "the destination";
  observer_.note("cut-over: lost " + lost + " " + during + "; reconnecting for up to " + durationText(settings_.retryFor));
  const auto since = Clock::now();
  for (auto pause = std::chrono::milliseconds(500);; pause = std::min(pause * 2, std::chrono::milliseconds(15000))) {
    try {
      if (!sourceAnswers(source_)) observer_.reopen(source_);
      if (!targetAnswers(target_)) observer_.reopen(target_);
      if (!targetAnswers(second)) observer_.reopen(second);
      observer_.note("cut-over: reached " + lost + " again");
      return true;
    } catch (const DbError& e) {
      if (Clock::now() + pause >= since + settings_.retryFor || observer_.stopAsked())
        throw DbError(e.number(), lost + " was lost " + during + " and did not come back in " +
                                      durationText(settings_.retryFor) + ": " + e.description());
      observer_.note("cut-over: " + lost + " not reached yet: " + e.description());
    }
    std::this_thread::sleep_for(pause);
  }
}

LiveMove::LiveCheck LiveMove::checkLive(FollowState state, const std::vector<StateTable>& live, MyConnection& second,
                                        const Destination& destination) {
  // The tables whole while the source still takes writes: at the snapshot of a slot of the
  // verification's own, the destination brought to exactly its position. A server lost meanwhile
  // is reconnected to and the check made again.
  for (;;) {
    LiveCheck check;
    reopenLost(second, "before the cut-over's check");
    try {
      ReplicationConnection exporter = ReplicationConnection::openBeside(source_);
      const ReplicationSlot slot = [&] {
        const SlotWait wait(source_, PQbackendPID(exporter.handle()), [this](const std::string& line) {
          observer_.note("cut-over: " + line);
        });
        return exporter.createSlot(verificationSlotName(), true);
      }();
      observer_.detail("cut-over: applying the changes up to " + lsnText(slot.consistentPoint) +
                       ", then verifying every table there while the source still takes writes");
      check.out = followFrom(state, {slot.consistentPoint, nullptr, nullptr});
      if (check.out.end == MoveEnd::Failed || observer_.stopAsked()) return check;
      // A check made again goes on from where this pass left the destination.
      state.applied = std::max(state.applied, check.out.figures.applied);
      PgConnection reader = source_.sibling();
      check.early = verifyAtSnapshot(source_, reader, target_, second, slot.snapshot, live, destination);
      const bool failed = std::any_of(check.early.begin(), check.early.end(),
                                      [](const EarlyCheck& e) { return e.verification.error.has_value(); });
      if (failed && reopenLost(second, "during the cut-over's check")) continue;
    } catch (const DbError& e) {
      if (reopenLost(second, "during the cut-over's check")) continue;
      // The changes are then all compared under the fence.
      observer_.note("cut-over: the tables are verified once writes are refused, as no snapshot could be taken: " +
                     e.description());
      check.early.clear();
    }
    return check;
  }
}

LiveMove::Comparison LiveMove::compareFenced(std::vector<EarlyCheck>& early, const ChangedKeys& changed,
                                             MyConnection& second, const Destination& destination) {
  Comparison out;
  for (EarlyCheck& e : early) {
    if (observer_.stopAsked()) {
      out.stopped = true;
      return out;
    }
    CutoverTable& c = out.tables.emplace_back();
    c.table = {e.table.schema, e.table.name, e.table.target};
    const auto start = Clock::now();
    FencedCheck fenced = checkFenced(source_, target_, second, e, changed, destination);
    // A table whose check a lost server cut is checked again once it is back.
    while (fenced.error && reopenLost(second, "during the fenced comparison"))
      fenced = checkFenced(source_, target_, second, e, changed, destination);
    if (fenced.whole)
      observer_.detail("cut-over: " + e.table.schema + "." + e.table.name +
                       " verified whole under the fence (not comparable by the keys changed since)");
    c.verification = std::move(fenced.verification);
    if (fenced.error) {
      c.error = fenced.error;
      c.verification.reset();
    }
    c.seconds = e.seconds + std::chrono::duration<double>(Clock::now() - start).count();
    out.allEqual = out.allEqual && c.verification && c.verification->equal;
  }
  return out;
}

void LiveMove::finish(const FollowState& state) {
  if (slotExists(source_, settings_.slot)) dropSlot(source_, settings_.slot);
  if (state.ownPublication && publicationExists(source_, state.publication)) dropPublication(source_, state.publication);
  dropState(target_, settings_.slot);
}

MoveOutcome LiveMove::cutover(MyConnection& second) {
  std::optional<FollowState> state = recordedState();
  if (!state && slotExists(source_, settings_.slot)) throw MoveRefused(slotWithoutState());
  if (!state) throw MoveRefused("the destination has no follow with the slot " + settings_.slot + ": run --follow first");
  refuseWhileHeld("--cutover");
  if (state->phase == Phase::Copying)
    throw MoveRefused("the copy of the follow with the slot " + settings_.slot + " did not finish: run --follow again");
  MoveOutcome out;
  // An earlier cut-over compared every table equal under the fence: only its clean-up is left.
  if (state->phase == Phase::Verified || state->phase == Phase::Done) {
    recordMeetingPoint(*state);
    record(*state, Phase::Done);
    finish(*state);
    observer_.detail("cut-over done: an earlier cut-over verified every table; the slot, the publication and the "
                     "follow's state are removed. The followed tables on the source refuse writes: " + liftHint());
    out.end = MoveEnd::CutOver;
    return out;
  }
  const Destination destination = destinationOf(target_, settings_.conventions);
  const auto stopped = [&](MoveOutcome& out) {
    observer_.note("stopped before the cut-over ended: the slot " + settings_.slot + " and the follow are kept");
    out.end = MoveEnd::Stopped;
    return out;
  };

  // A followed table dropped on the source is neither compared nor fenced: the destination keeps it.
  std::vector<StateTable> live;
  std::vector<SourceName> dropped;
  for (const StateTable& t : state->tables) {
    if (tableExists(source_, {t.schema, t.name}))
      live.push_back(t);
    else
      dropped.emplace_back(t.schema, t.name);
  }

  // A cut-over that ended with its fence up (its process gone) has no live check to build on: the
  // fence stays and every table is compared whole under it.
  const bool wasFenced = state->phase == Phase::Fenced;
  std::vector<EarlyCheck> early;
  if (!wasFenced) {
    record(*state, Phase::CheckingLive);
    LiveCheck check = checkLive(*state, live, second, destination);
    out = std::move(check.out);
    if (out.end == MoveEnd::Failed) {
      recordAfterFailure(*state, Phase::Failed);
      return out;
    }
    early = std::move(check.early);
  } else {
    observer_.note("cut-over: an earlier cut-over of the slot " + settings_.slot +
                   " ended with the followed tables fenced; they stay fenced and are compared whole");
  }
  state->applied = std::max(state->applied, out.figures.applied);
  if (early.empty())
    for (const StateTable& t : live) early.push_back({t, std::nullopt, {}, {}, 0});
  if (observer_.stopAsked()) {
    if (!wasFenced) recordAfterFailure(*state, Phase::Following);
    return stopped(out);
  }

  // The changes since, their rows kept by key, up to about now; the passes share the tables the
  // first one read.
  ChangedKeys changed;
  std::vector<FollowedTable> passTables;
  // Each pass counts its own transactions: the figures say the cut-over's.
  uint64_t transactions = out.figures.transactions, changes = out.figures.changes;
  const auto follow = [&](Lsn until) {
    MoveOutcome next = followFrom(*state, {until, &changed, &passTables});
    transactions = next.figures.transactions += transactions;
    changes = next.figures.changes += changes;
    state->applied = std::max(state->applied, next.figures.applied);
    next.fenced = out.fenced;
    return next;
  };
  if (!wasFenced) {
    out = follow(currentInsertLsn(source_));
    if (out.end == MoveEnd::Failed) {
      recordAfterFailure(*state, Phase::Failed);
      return out;
    }
    if (observer_.stopAsked()) {
      recordAfterFailure(*state, Phase::Following);
      return stopped(out);
    }
  }

  // The fence: recorded first, so that a rerun knows it may be up; from here on a failure lifts it.
  SourceNames names;
  for (const StateTable& t : live) names.emplace_back(t.schema, t.name);
  record(*state, Phase::Fenced);
  try {
    raiseFence(source_, settings_.slot, names, liftHint(), [this](const std::string& line) { observer_.note("cut-over: " + line); });
  } catch (const DbError&) {
    recordAfterFailure(*state, Phase::Lifted);  // nothing was fenced
    throw;
  }
  out.fenced = Clock::now();
  try {
    const Lsn until = fencedPosition(source_);
    observer_.detail("cut-over: writes to the followed tables are refused on the source from now on; applying the "
                     "changes up to " + lsnText(until));
    out = follow(until);
    if (out.end == MoveEnd::Failed) return liftAfterFailure(*state, out, "a change could not be applied");
    if (observer_.stopAsked()) {
      liftAfterFailure(*state, out, "stopped");
      return stopped(out);
    }
    Comparison compared = compareFenced(early, changed, second, destination);
    out.verified = std::move(compared.tables);
    if (compared.stopped) {
      liftAfterFailure(*state, out, "stopped");
      return stopped(out);
    }
    for (const auto& [schema, name] : dropped) {
      CutoverTable& c = out.verified.emplace_back();
      c.table.schema = schema;
      c.table.name = name;
      for (const StateTable& t : state->tables)
        if (t.schema == schema && t.name == name) c.table.target = t.target;
      c.droppedOnSource = true;
    }
    out.figures.droppedTables = dropped;
    observer_.verified(out.verified);
    if (!compared.allEqual)
      return liftAfterFailure(*state, out, "a table differs; the slot " + settings_.slot + " and the follow's state are kept");
    record(*state, Phase::Verified);
    recordMeetingPoint(*state);
    record(*state, Phase::Done);
    finish(*state);
  } catch (...) {
    // Once Done, the slot may be gone: the fence stays, and a rerun finishes the clean-up.
    if (state->phase != Phase::Done) liftAfterFailure(*state, out, "failed");
    throw;
  }
  const size_t equal = out.verified.size() - dropped.size();
  observer_.detail("cut-over done at " + lsnText(out.figures.applied) + ": " + std::to_string(equal) +
                   " tables equal; the slot, the publication and the follow's state are removed. The followed tables "
                   "on the source refuse writes: " + liftHint());
  if (!dropped.empty() || !out.figures.notFollowed.empty()) observer_.note(unfollowedText(out.figures));
  out.end = MoveEnd::CutOver;
  return out;
}

std::string LiveMove::liftHint() const {
  return "to take writes on the source again, run quillbridge-cli with the same --from and --to and --unfence --slot " +
         settings_.slot;
}

// Each cut-over its own name: a slot of the same name still held by another would refuse it.
std::string LiveMove::verificationSlotName() const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "quillbridge_verify_" + std::to_string(::getpid()) + "_" +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000000);
}

MoveOutcome LiveMove::liftAfterFailure(FollowState& state, MoveOutcome& out, const std::string& why) {
  out.end = MoveEnd::Failed;
  // Recorded first; when the destination is what failed, the phase stays Fenced, which a rerun
  // checks against the source.
  recordAfterFailure(state, Phase::Lifted);
  try {
    liftFence(source_, settings_.slot);
    observer_.note("cut-over not finished: " + why + ". The fence is lifted: the source takes writes again");
  } catch (const DbError&) {
    // The stop may have cut the connection: another one lifts it.
    try {
      PgConnection other = source_.sibling();
      liftFence(other, settings_.slot);
      observer_.note("cut-over not finished: " + why + ". The fence is lifted: the source takes writes again");
    } catch (const DbError& e) {
      observer_.note("cut-over not finished: " + why + ". The fence could not be lifted (" + e.description() +
                     "): the followed tables on the source refuse writes; " + liftHint());
    }
  }
  out.lifted = Clock::now();
  return out;
}

std::vector<std::string> LiveMove::unfence() {
  // Without the destination (--slot given, the source only) the fence is lifted all the same; a
  // rerun sees from the source that it is gone.
  if (target_.isOpen()) {
    std::optional<FollowState> state;
    try {
      state = readState(target_, settings_.slot);
    } catch (const DbError&) {
    }
    if (state && canMove(state->phase, Phase::Lifted) && state->phase != Phase::Lifted) record(*state, Phase::Lifted);
  }
  // Going back this way leaves the destination's writes behind: the way back could no longer apply
  // them over the source's own.
  dropReverseState(source_, settings_.slot);
  return liftFence(source_, settings_.slot);
}

}  // namespace qb::follow
