#include "follow/live_move.h"
#include "follow/reverse_state.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/planning.h"
#include "follow/publication_check.h"
#include "follow/reconnect.h"
#include "follow/fence.h"
#include "follow/source_side.h"

namespace qb::follow {

namespace {

using Clock = std::chrono::steady_clock;
using SourceNames = std::vector<std::pair<std::string, std::string>>;  // schema, table

// Between the stream and the door: how far the source is ahead, and the slot's retained WAL looked
// at every half minute and warned about above the limit.
class Watch final : public FollowObserver {
 public:
  Watch(PgConnection& source, const LiveMoveSettings& settings, LiveMoveObserver& door)
      : source_(source), settings_(settings), door_(door) {}

  bool stopAsked() const override { return door_.stopAsked(); }
  void note(const std::string& line) override { door_.note(line); }

  void progress(const FollowFigures& figures) override {
    const auto now = Clock::now();
    if (now - lastEndCheck_ >= std::chrono::seconds(2)) {
      lastEndCheck_ = now;
      sourceEnd_ = currentInsertLsn(source_);
    }
    FollowFigures f = counted(figures);
    // With nothing waiting here, the server has decoded up to what it last said it sent.
    const Lsn done = f.caughtUp ? std::max(f.applied, f.serverEnd) : f.applied;
    f.behindBytes = sourceEnd_ > done ? static_cast<int64_t>(sourceEnd_ - done) : 0;
    if (now - lastWalCheck_ >= std::chrono::seconds(30)) {
      lastWalCheck_ = now;
      if (const std::optional<int64_t> held = retainedWal(source_, settings_.slot); held && *held > settings_.walWarnBytes)
        door_.note("warning: the slot " + settings_.slot + " keeps " + sizeText(*held) + " of WAL on the source");
    }
    last_ = f;
    door_.progress(f);
  }
  // A stream started again after a lost server counts from zero: what the earlier ones applied is
  // added.
  FollowFigures counted(FollowFigures figures) const {
    figures.transactions += carried_.transactions;
    figures.changes += carried_.changes;
    return figures;
  }
  void carryOver() { carried_ = last_; }

 private:
  PgConnection& source_;
  const LiveMoveSettings& settings_;
  LiveMoveObserver& door_;
  Clock::time_point lastWalCheck_ = Clock::now(), lastEndCheck_{};
  Lsn sourceEnd_ = 0;
  FollowFigures last_, carried_;  // last shown; counted before the stream started again
};

std::optional<FollowState> readStateQuietly(MyConnection& target, const std::string& slot) {
  if (!target.isOpen()) return std::nullopt;
  try {
    return readState(target, slot);
  } catch (const DbError&) {
    return std::nullopt;
  }
}

}  // namespace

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

bool validSlotName(const std::string& name) {
  return !name.empty() && name.size() <= 63 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string defaultSlotName(MyConnection& target) {
  MyResult res = target.query("SELECT DATABASE()");
  std::vector<std::optional<std::string>> row;
  const std::string database = res.next(row) && row[0] ? *row[0] : "";
  std::string name = "quillbridge_";
  for (char c : database) name += std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) : '_';
  return name.substr(0, 63);
}

MovedTable resolveTable(PgConnection& source, const TableRef& ref) {
  const PgResult r = source.execParams(
      "SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.oid = $1::regclass",
      {ref.sqlName()});
  return {std::string(r.value(0, 0)), std::string(r.value(0, 1)), ""};
}

std::optional<FollowState> LiveMove::recordedState() {
  std::optional<FollowState> state = readState(target_, settings_.slot);
  // Nothing to follow or compare while the slot holds changes: a cut-over would remove it.
  if (state && state->tables.empty() && slotExists(source_, settings_.slot))
    throw DamagedState(err::kTypeMismatch, stateRowText(settings_.slot) +
                                               " is damaged: it lists no tables while the slot exists; nothing was "
                                               "changed (the slot and any fence are kept). Mend the row, or give the "
                                               "move up with --abandon and copy again");
  return state;
}

void LiveMove::record(FollowState& state, Phase next) {
  if (!canMove(state.phase, next))
    throw MoveRefused("the move with the slot " + settings_.slot + " is " + phaseName(state.phase) + " and cannot become " +
                      phaseName(next));
  writePhase(target_, settings_.slot, next);
  state.phase = next;
}

// For the phases said after a failure: the destination may be what failed, and the phase recorded
// before it leads a rerun to the same step.
void LiveMove::recordAfterFailure(FollowState& state, Phase next) {
  try {
    record(state, next);
  } catch (const DbError&) {
  }
}

// Another process streams from the slot: a follow still running, or one whose session the source
// has not yet seen go.
void LiveMove::refuseWhileHeld(const char* step) {
  // A follow that has just ended leaves its walsender holding the slot a moment longer.
  std::optional<SlotHolder> holder = slotHolder(source_, settings_.slot);
  for (const auto end = Clock::now() + std::chrono::seconds(5); holder && Clock::now() < end;
       holder = slotHolder(source_, settings_.slot))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!holder) return;
  throw MoveRefused("a follow of the slot " + settings_.slot + " still runs (" + holder->text() + "): stop it (Ctrl-C " +
                    "where it runs, or kill -INT its pid) before " + step);
}

// The source keeps the slot of a move the destination knows nothing of: its database was dropped
// or replaced since, or the move ran against another destination.
std::string LiveMove::slotWithoutState() const {
  return "the source has the slot " + settings_.slot + " of an earlier live move, but the destination holds no state of "
         "it (its database was dropped or replaced since): give that move up with --abandon (it drops the slot and "
         "the publication it made), then run --follow to start over";
}

MoveOutcome LiveMove::follow() {
  std::optional<FollowState> state = recordedState();
  refuseWhileHeld("running --follow again");
  if (!state && slotExists(source_, settings_.slot)) throw MoveRefused(slotWithoutState());
  if (state && (state->phase == Phase::Verified || state->phase == Phase::Done))
    throw MoveRefused("the cut-over of the move with the slot " + settings_.slot +
                      " verified every table: run --cutover again to finish it");
  if (state && state->phase == Phase::Fenced) {
    if (fenceRaised(source_, settings_.slot))
      throw MoveRefused("a cut-over of the move with the slot " + settings_.slot +
                        " ended with the followed tables fenced: run --cutover again to finish it, or --unfence to "
                        "take writes on the source again");
    // Lifted by an --unfence that did not reach the destination.
    state->phase = Phase::Lifted;
  }
  if (!state || state->phase == Phase::Copying) {
    const bool again = state.has_value();
    if (again) startOver(*state);
    FollowState made;
    bool stopped = false;
    if (const int status = copy(again, stopped, made); status != 0 || stopped) {
      observer_.note("the copy did not finish: the slot " + settings_.slot +
                     " stays until --follow runs again, which starts the copy over");
      MoveOutcome out;
      out.end = stopped ? MoveEnd::Stopped : MoveEnd::CopyUnfinished;
      out.copyStatus = status;
      return out;
    }
    state = std::move(made);
  }
  record(*state, Phase::Following);
  MoveOutcome out = followFrom(*state, {});
  if (out.end == MoveEnd::Failed) {
    recordAfterFailure(*state, Phase::Failed);
    return out;
  }
  out.retainedWal = retainedWal(source_, settings_.slot);
  const FollowFigures& f = out.figures;
  observer_.note("stopped: applied up to " + lsnText(f.applied) + " (" + std::to_string(f.transactions) +
                 " transactions, " + std::to_string(f.changes) + " changes). The slot " + settings_.slot + " keeps " +
                 (out.retainedWal ? sizeText(*out.retainedWal) : std::string("no")) +
                  " of WAL on the source: run the same command again to go on, --cutover once the application's "
                 "writes have stopped, or --abandon to give the move up and drop the slot.");
  out.end = MoveEnd::Stopped;
  return out;
}

// An earlier follow stopped during its copy: its slot's snapshot is gone, so the copy starts over.
void LiveMove::startOver(const FollowState& state) {
  observer_.note("the copy of an earlier --follow with slot " + settings_.slot +
                 " did not finish: its slot is dropped and the copy starts over, replacing the tables");
  dropSlot(source_, settings_.slot);
  if (state.ownPublication) dropPublication(source_, state.publication);
}

int LiveMove::copy(bool again, bool& stopped, FollowState& state) {
  std::vector<MovedTable> tables = observer_.chosenTables(source_);
  const bool own = settings_.publication.empty();
  const std::string publication = own ? settings_.slot : settings_.publication;
  SourceNames names;
  for (const MovedTable& t : tables) names.emplace_back(t.schema, t.name);
  if (own) makePublication(source_, publication, names);
  else if (const auto refused = publicationRefusal(source_, publication, names)) throw MoveRefused(*refused);
  state = FollowState{settings_.slot, publication, own, Phase::Copying, 0, {}, {}};
  for (const MovedTable& t : tables) state.tables.push_back({t.schema, t.name, ""});
  writeState(target_, state);
  // Kept idle until every job has imported its snapshot: the copy is the state at the slot's
  // consistent point, and the stream starts right after it.
  ReplicationConnection exporter = ReplicationConnection::openBeside(source_);
  const ReplicationSlot slot = exporter.createSlot(settings_.slot);
  const int status = copyAt(slot.snapshot, again, tables, stopped);
  if (status != 0 || stopped) return status;
  state.phase = Phase::Following;
  state.applied = slot.consistentPoint;
  for (size_t i = 0; i < state.tables.size() && i < tables.size(); ++i) state.tables[i].target = tables[i].target;
  writeState(target_, state);
  observer_.detail("copied at " + lsnText(slot.consistentPoint) + "; following the changes since (Ctrl-C stops)");
  return 0;
}

// The copy's session, run here on the door's connections; each table's destination from its result.
int LiveMove::copyAt(const std::string& snapshot, bool replace, std::vector<MovedTable>& tables, bool& stopped) {
  const std::unique_ptr<CopyDoor> door = observer_.copyDoor(replace);
  std::vector<TableResult>& results = door->results();
  const size_t first = results.size();  // the door lists the tables as it opens
  std::vector<SessionPair> pairs = door->open();
  RunSettings settings = door->settings();
  settings.snapshot = snapshot;
  if (replace) settings.mode = Mode::Drop;
  RunSession session(settings, std::move(pairs), results, door->record());
  RunSummary summary;
  try {
    summary = session.run(door->observer());
  } catch (const SnapshotUnavailable& e) {
    throw MoveRefused("cannot take the source's snapshot: " + e.error.description());
  }
  const int status = door->finish(session, summary);
  for (size_t i = 0; i < tables.size() && first + i < results.size(); ++i) tables[i].target = results[first + i].target;
  stopped = door->record().stopped;
  return status;
}

// The slot is told only what the destination committed: a destination behind it lost commits it
// had acknowledged (a crash without durable commits, a restore, a fail-over), which the stream
// cannot send again.
std::optional<std::string> LiveMove::lostCommits(Lsn applied) {
  const std::optional<Lsn> confirmed = confirmedFlush(source_, settings_.slot);
  if (!confirmed || *confirmed <= applied) return std::nullopt;
  return "the destination's follow stands at " + lsnText(applied) + ", behind " + lsnText(*confirmed) + ", where the slot " +
         settings_.slot +
         " says the destination had kept every change: the destination lost changes it had committed, which the source "
         "cannot send again, so its tables must be copied again (--abandon, then --follow --mode drop)";
}

MoveOutcome LiveMove::followFrom(const FollowState& state, const Pass& pass) {
  SourceNames names;
  std::vector<std::string> targets;
  for (const StateTable& t : state.tables) {
    names.emplace_back(t.schema, t.name);
    targets.push_back(t.target);
  }
  if (const auto differs = publicationMismatch(settings_.publication, state)) throw MoveRefused(*differs);
  if (!state.ownPublication)
    if (const auto refused = publicationRefusal(source_, state.publication, names)) throw MoveRefused(*refused);
  observer_.following();
  MoveOutcome out;
  if (const std::optional<std::string> lost = lostCommits(state.applied)) {
    out.error = *lost;
    observer_.note("follow refused: " + out.error);
    out.end = MoveEnd::Failed;
    return out;
  }
  out.streamed = true;
  Watch watch(source_, settings_, observer_);
  try {
    out.figures = followWithReconnect(source_, target_, observer_, watch, settings_.retryFor, [&](bool again, FollowObserver& seen) {
      // After a lost server the destination's stored position says where to go on, as for a rerun.
      const std::optional<FollowState> now = again ? readState(target_, settings_.slot) : std::nullopt;
      const Lsn from = now ? now->applied : state.applied;
      if (again) {
        // A destination back from a crash without durable commits may have lost some.
        if (const std::optional<std::string> lost = lostCommits(from)) throw LostCommits(err::kProviderFailure, *lost);
        observer_.note("resuming at " + lsnText(from) + ", where the destination stands");
      }
      // The cut-over's passes share the tables the first one read.
      std::vector<FollowedTable> read;
      std::vector<FollowedTable>& tables = pass.tables ? *pass.tables : read;
      if (tables.empty()) tables = followedTables(source_, target_, names, targets, settings_.conventions);
      try {
        const FollowRun run{settings_.slot, state.publication, from, pass.until, settings_.conventions, pass.changed};
        return watch.counted(FollowLoop(source_, target_, tables, run, seen).run());
      } catch (const DbError&) {
        watch.carryOver();
        throw;
      }
    });
  } catch (const LostCommits& e) {
    // Going on cannot mend it: only the copy again the message names.
    observer_.note("follow stopped: " + e.description());
    out.error = e.description();
    out.end = MoveEnd::Failed;
  } catch (const DbError& e) {
    const std::optional<FollowState> now = readStateQuietly(target_, settings_.slot);
    observer_.note("follow stopped: " + e.description() + "\nThe destination holds every change up to " +
                   lsnText(now ? now->applied : state.applied) + "; the slot " + settings_.slot +
                   " is kept: mend the cause and run --follow again.");
    out.error = e.description();
    out.end = MoveEnd::Failed;
  }
  return out;
}

std::vector<std::string> LiveMove::abandon() {
  // The way out of a damaged state row: everything of the move goes, its publication known by the
  // slot's name.
  std::optional<FollowState> state;
  bool damagedRow = false;
  try {
    state = readState(target_, settings_.slot);
  } catch (const DamagedState&) {
    damagedRow = true;
  }
  std::vector<std::string> removed;
  if (slotExists(source_, settings_.slot)) {
    dropSlot(source_, settings_.slot);
    removed.push_back("the slot " + settings_.slot);
  }
  // Without its state, the move's own publication is known by its name: the slot's.
  const std::string publication = state ? state->publication : settings_.slot;
  if ((!state || state->ownPublication) && publicationExists(source_, publication)) {
    dropPublication(source_, publication);
    removed.push_back("the publication " + publication);
  }
  if (state || damagedRow) {
    dropState(target_, settings_.slot);
    removed.push_back("the follow's state");
  }
  // After the cut-over: the way back ends, the destination kept as it is.
  bool reverse = false;
  try {
    reverse = readReverseState(source_, settings_.slot).has_value();
  } catch (const DamagedState&) {
    reverse = true;
  }
  if (reverse) {
    dropReverseState(source_, settings_.slot);
    removed.push_back("the way back's state on the source (the destination keeps its rows)");
  }
  return removed;
}

std::optional<FollowState> LiveMove::status() { return recordedState(); }

}  // namespace qb::follow
