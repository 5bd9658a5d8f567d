/*
 * Takes a move back to the source: it fences the destination with triggers, applies the last of
 * its log, compares the tables, moves the sequences on and opens the source again. Most of the log
 * and the whole-table comparison are dealt with before the fence where possible, to keep the
 * refused time short. The phase stored on the source and the one in the state change together
 * around the fence, so a later run can tell that a fence may have been left up. Until the source's
 * fence is lifted, a failure or a stop puts the way back into force again.
 */
#include "follow/fallback.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "db/identifier.h"
#include "engine/planning.h"
#include "follow/fence.h"
#include "follow/reverse.h"
#include "follow/reverse_keys.h"

namespace qb::follow {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPrefix = "quillbridge_fence_";
constexpr const char* kWrites[][2] = {{"INSERT", "i"}, {"UPDATE", "u"}, {"DELETE", "d"}};

std::string myName(const std::string& name) { return quoteIdentifier(name, '`'); }

// MySQL's trigger names are 64 characters at most, unique per schema: the table's position in the
// move keeps them apart.
std::string triggerName(const std::string& slot, size_t table, const char* write) {
  // Cut at 58 so that the underscore and the write's letter always fit, 60 characters at most.
  // Raising and lifting both work the name out from the table's position, so the order of the
  // tables must not change between the two.
  return (fenceTriggerName(slot) + "_" + std::to_string(table)).substr(0, 58) + "_" + write;
}

std::string quoted(MyConnection& target, const std::string& text) {
  std::string out;
  appendQuoted(target.handle(), text, out);
  return out;
}

// How a table was compared under the fence, for a verbose run.
std::string comparedText(const FencedBackCheck& checked, bool changed) {
  if (checked.changedRowsDiffer) return "verified whole under the fence: the rows changed since the first check differ";
  if (checked.whole) return "verified whole under the fence (not comparable by the keys changed since)";
  return changed ? "verified by the rows changed since the first check" : "unchanged since the first check";
}

}  // namespace

bool isTargetFenceStatement(const std::string& statement) {
  // Only the start of the statement is searched, as the trigger's name stands near its front;
  // lower case makes the match independent of how the keywords were written.
  std::string s = statement.substr(0, 300);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool trigger = s.find("trigger") != std::string::npos;
  // The last form catches DROP TRIGGER IF EXISTS, where the name does not directly follow the word
  // trigger.
  return trigger && (s.find(std::string("trigger `") + kPrefix) != std::string::npos ||
                     s.find(std::string("trigger ") + kPrefix) != std::string::npos ||
                     s.find(std::string("exists `") + kPrefix) != std::string::npos);
}

void raiseTargetFence(MyConnection& target, const std::string& slot, const std::vector<StateTable>& tables) {
  // A trigger waits for the table's open transactions; the application's writes queue behind it.
  target.execute("SET SESSION lock_wait_timeout = 10");
  for (size_t i = 0; i < tables.size(); ++i)
    for (const auto& [write, letter] : kWrites) {
      const std::string name = triggerName(slot, i, letter);
      const std::string message = "writes to " + tables[i].target + " are refused: the move with the slot " + slot +
                                  " went back to PostgreSQL";
      // A trigger left by an earlier attempt would make the CREATE fail.
      target.execute("DROP TRIGGER IF EXISTS " + myName(name));
      // The signal in a BEFORE trigger fails the statement before the row is changed. MySQL allows
      // MESSAGE_TEXT 128 characters, hence the cut.
      target.execute("CREATE TRIGGER " + myName(name) + " BEFORE " + write + " ON " + myName(tables[i].target) +
                     " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = " + quoted(target, message.substr(0, 128)));
    }
}

// IF EXISTS lets this run on a fence that is only partly up, or already down.
void liftTargetFence(MyConnection& target, const std::string& slot, const std::vector<StateTable>& tables) {
  for (size_t i = 0; i < tables.size(); ++i)
    for (const auto& [write, letter] : kWrites) target.execute("DROP TRIGGER IF EXISTS " + myName(triggerName(slot, i, letter)));
}

std::vector<std::string> liftLeftTargetFence(PgConnection& source, MyConnection& target, ReverseState& state) {
  if (state.phase != Phase::FallingBack) return {};
  // The fence goes first and the phase after it: if either step fails, the phase is still
  // FallingBack and the next call lifts again.
  liftTargetFence(target, state.slot, state.tables);
  writeReversePhase(source, state.slot, Phase::Reversing);
  state.phase = Phase::Reversing;
  std::vector<std::string> lifted;
  for (const StateTable& t : state.tables) lifted.push_back(t.target);
  return lifted;
}

FallbackOutcome fallBack(PgConnection& source, MyConnection& target, Reopener& reopener, ReverseState& state,
                         FollowObserver& observer, const FallbackSettings& settings) {
  FallbackOutcome out;
  if (!currentBinlogPosition(target))
    throw DbError(err::kTypeMismatch, "binary logging is off on the destination: there is no way back to follow");
  const FirstCheck first = checkBeforeFence(source, target, reopener, state, observer, settings);
  // What the stream has not applied yet, while the destination still takes writes: the fenced part
  // is then only the last moment's. From the first check on, the rows applied are kept by key.
  ReverseKeys keys;
  // Read on under the fence: no new read of the log begins there.
  ReverseSession stream(source, target, reopener, state, observer, settings.conventions, &keys);
  if (!observer.stopAsked()) stream.applyUntil(currentBinlogPosition(target));
  if (observer.stopAsked()) {
    observer.note("fallback stopped before the destination was fenced; the way back goes on from where it stands");
    return out;
  }
  // Recorded before the first trigger is made, so that a process ending halfway through
  // raiseTargetFence still leaves a phase that liftLeftTargetFence acts on.
  writeReversePhase(source, state.slot, Phase::FallingBack);
  state.phase = Phase::FallingBack;
  raiseTargetFence(target, state.slot, state.tables);
  const auto fenced = Clock::now();
  observer.note("fallback: writes to the moved tables are refused on the destination (a trigger a write on each)");
  const auto liftAfter = [&](const std::string& why) {
    liftTargetFence(target, state.slot, state.tables);
    writeReversePhase(source, state.slot, Phase::Reversing);
    state.phase = Phase::Reversing;
    observer.note("fallback not finished: " + why + "; the destination's fence is lifted and the way back goes on");
  };
  try {
    // Read once the fence is up: creating a trigger waits for the table's open transactions, so
    // every row write that got in lies before this position.
    const std::optional<BinlogPosition> until = currentBinlogPosition(target);
    out.transactions = stream.applyUntil(until).transactions;
    if (observer.stopAsked()) {
      liftAfter("stopped");
      return out;
    }
    const Destination destination = destinationOf(target, settings.conventions);
    std::vector<EarlyCheck> early = first.tables;
    // Without a first check each table gets an entry with no plan, which makes checkFencedBack
    // compare it whole.
    if (early.empty())
      for (const StateTable& t : state.tables) early.push_back({t, std::nullopt, {}, {}, false, 0});
    bool equal = true;
    for (const EarlyCheck& e : early) {
      const StateTable& t = e.table;
      FallbackTable& f = out.tables.emplace_back();
      f.table = t;
      const FencedBackCheck checked = checkFencedBack(source, target, e, keys.changed(), destination);
      f.verification = checked.verification;
      if (checked.error) f.verification->error = checked.error;
      f.verification->equal = f.verification->equal && !checked.error;
      f.wholeUnderFence = checked.whole;
      if (settings.detail)
        settings.detail("fallback: " + t.schema + "." + t.name + " " +
                        comparedText(checked, keys.changed().find(t.schema, t.name) != nullptr));
      equal = equal && f.verification->equal;
      // The early plan holds only where the columns were found unchanged. After a whole comparison
      // it may be missing or out of date, so the plan is read again.
      const TablePlan plan =
          e.plan && !checked.whole ? *e.plan : readTablePlan(source, TableRef::qualified(t.schema, t.name), destination);
      // Past every value the destination handed out, rolled back ones too, and every one the table holds.
      for (const SourceColumn& c : plan.source.columns) {
        if (c.sequence.empty()) continue;
        MyResult res = target.query(
            "SELECT AUTO_INCREMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
            quoted(target, t.target));
        std::vector<std::optional<std::string>> row;
        const std::string counter = res.next(row) && row[0] ? *row[0] : "1";
        const std::string table = pgQuoteIdent(t.schema) + "." + pgQuoteIdent(t.name);
        // With a counter of 101, a highest value of 90 and a last_value of 40, greatest(100, 90,
        // 40, 1) + 1 sets the sequence to 101. An empty table's max is null, which greatest
        // ignores. Counting last_value in keeps the sequence from moving back, so a fallback that
        // does not finish costs only skipped numbers.
        const PgResult r = source.execParams(
            "SELECT setval($1::regclass, greatest($2::bigint - 1, (SELECT max(" + pgQuoteIdent(c.field.name) + ") FROM " +
                table + "), (SELECT last_value FROM " + c.sequence + "), 1)) + 1",
            {c.sequence, counter});
        out.sequences.push_back(c.sequence + " -> " + std::string(r.value(0, 0)));
      }
    }
    if (!equal) {
      liftAfter("a table differs");
      return out;
    }
    // Comes last, once every table is equal: the destination still refuses writes, so the
    // application can never write to both sides.
    liftFence(source, state.slot);
  } catch (...) {
    // A second failure while lifting is dropped so that the first one reaches the caller. If the
    // triggers could not be removed, the phase stays FallingBack for liftLeftTargetFence.
    try {
      liftAfter("failed");
    } catch (const DbError&) {
    }
    throw;
  }
  out.downtimeSeconds = std::chrono::duration<double>(Clock::now() - fenced).count();
  // Outside the try block: the source takes writes by now, so a failure here must not lift the
  // destination's fence.
  writeReversePhase(source, state.slot, Phase::FellBack);
  state.phase = Phase::FellBack;
  out.fellBack = true;
  return out;
}

}  // namespace qb::follow
