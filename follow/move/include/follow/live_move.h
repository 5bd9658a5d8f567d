#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/conventions.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"
#include "convert/destination.h"
#include "engine/run_session.h"
#include "engine/run_settings.h"
#include "engine/verify_table.h"
#include "follow/changed_keys.h"
#include "follow/cutover_check.h"
#include "follow/follower.h"
#include "follow/reconnect.h"
#include "follow/state.h"

namespace qb::follow {

// A source table the live move copies and follows.
struct MovedTable {
  std::string schema;
  std::string name;
  std::string target;  // the destination table, once the copy has made it
};

struct CutoverTable;

// A door's part of the live move's copy: its connections and what it shows of the session.
class CopyDoor {
 public:
  virtual ~CopyDoor() = default;
  // One connection pair a worker, the chosen tables listed. Throws DbError.
  virtual std::vector<SessionPair> open() = 0;
  // The door's settings; the move sets the snapshot, and --mode drop on a copy started over.
  virtual RunSettings settings() const = 0;
  virtual SessionObserver& observer() = 0;
  // The door's list, which the session fills, and its record of the run.
  virtual std::vector<TableResult>& results() = 0;
  virtual RunRecord& record() = 0;
  // The session has run: the door says what it did. 0 when every table converted; else the door's
  // status.
  virtual int finish(const RunSession& session, const RunSummary& summary) = 0;
};

// What the door does for the live move: copy the tables, show its events, and open a lost
// session again.
class LiveMoveObserver : public FollowObserver, public Reopener {
 public:
  // The tables to move, resolved on the source, in the door's order.
  virtual std::vector<MovedTable> chosenTables(PgConnection& source) = 0;
  // The door's side of the copy at the slot's snapshot, for its tables in the order chosenTables
  // gave them; the move runs the session. Throws DbError, or what the door throws for its set-up.
  virtual std::unique_ptr<CopyDoor> copyDoor(bool replace) = 0;
  // An event a quiet run leaves out.
  virtual void detail(const std::string& line) { note(line); }
  // The stream is about to start: a stop now ends a transaction cleanly.
  virtual void following() {}
  // The cut-over's comparison, before the move ends on it.
  virtual void verified(const std::vector<CutoverTable>& tables) = 0;
};

struct LiveMoveSettings {
  std::string slot;          // a valid slot name (validSlotName)
  std::string publication;   // empty: the move makes its own, named as the slot
  Conventions conventions;   // the copy's
  int64_t walWarnBytes = 0;  // warn when the slot keeps more WAL than this
  std::chrono::seconds retryFor{0};  // how long a lost server is reconnected to (followWithReconnect)
};

// A followed table as the cut-over compared it.
struct CutoverTable {
  MovedTable table;
  std::optional<TableVerification> verification;  // none: it failed (`error`), or was dropped
  std::optional<DbError> error;
  double seconds = 0;
  bool droppedOnSource = false;  // the destination keeps it as it stood; not compared
};

enum class MoveEnd {
  Stopped,         // asked to stop; the slot and the follow are kept
  Failed,          // a change could not be applied, or the cut-over found a table different
  CopyUnfinished,  // the copy failed or was stopped; the next follow starts it over
  CutOver,         // every table equal; the slot, publication and state are removed
};

struct MoveOutcome {
  MoveEnd end = MoveEnd::Stopped;
  // The cut-over's fence went up then: writes to the followed tables are refused from here on
  // (until --unfence after a cut-over; lifted again when it failed).
  std::optional<std::chrono::steady_clock::time_point> fenced;
  std::optional<std::chrono::steady_clock::time_point> lifted;  // after a failure
  int copyStatus = 0;  // the door's, when the copy did not finish
  bool streamed = false;  // the follow ran: `figures` say how far
  FollowFigures figures;
  std::optional<int64_t> retainedWal;  // the slot's WAL on the source when the follow stopped
  std::string error;                   // what stopped the follow
  std::vector<CutoverTable> verified;  // the cut-over's tables
};

// The live move: a publication and a replication slot on the source, the copy at the slot's
// snapshot, the follow of the changes since, and the cut-over: the changes up to now, the
// counters, the verification, then the slot, the publication and the state removed. Its state is
// kept in the destination (follow/state.h). Throws DbError for a server's refusal while setting up,
// MoveRefused when the destination's state does not allow the step.
class LiveMove {
 public:
  LiveMove(PgConnection& source, MyConnection& target, LiveMoveSettings settings, LiveMoveObserver& observer)
      : source_(source), target_(target), settings_(std::move(settings)), observer_(observer) {}

  // Copies unless an earlier follow finished its copy, then follows until the observer asks to stop.
  MoveOutcome follow();
  // Verifies each followed table while the source still takes writes, then fences them on the
  // source, applies the changes up to the fence and compares the rows changed since the
  // verification, on `target` and `second`. The fence stays when every table is equal.
  MoveOutcome cutover(MyConnection& second);
  // Gives the move up: drops the slot, the publication the move made and the follow's state, and
  // returns what there was of them (the copied tables stay). A damaged state row goes too.
  std::vector<std::string> abandon();
  // Lifts the fence a cut-over of this slot left on the source, recording the phase Lifted where
  // the destination holds the move's state. Returns the tables it lifted it on.
  std::vector<std::string> unfence();
  // Where the move stands, as its state row says; nothing when the destination holds none.
  std::optional<FollowState> status();

 private:
  // What one follow pass needs besides the state: where to end, the keys to keep, the tables read
  // by an earlier pass of the same cut-over.
  struct Pass {
    std::optional<Lsn> until;
    ChangedKeys* changed = nullptr;
    std::vector<FollowedTable>* tables = nullptr;
  };
  // The cut-over's whole-table verification while the source takes writes, and the follow up to it.
  struct LiveCheck {
    MoveOutcome out;
    std::vector<EarlyCheck> early;  // one a table; empty when no snapshot could be taken
  };
  // The fenced comparison's tables, in the order compared.
  struct Comparison {
    std::vector<CutoverTable> tables;
    bool allEqual = true;
    bool stopped = false;
  };

  std::optional<FollowState> recordedState();
  void refuseWhileHeld(const char* step);
  std::string slotWithoutState() const;
  void record(FollowState& state, Phase next);
  void recordAfterFailure(FollowState& state, Phase next);
  int copy(bool again, bool& stopped, FollowState& state);
  int copyAt(const std::string& snapshot, bool replace, std::vector<MovedTable>& tables, bool& stopped);
  void startOver(const FollowState& state);
  std::optional<std::string> lostCommits(Lsn applied);
  MoveOutcome followFrom(const FollowState& state, const Pass& pass);
  bool reopenLost(MyConnection& second, const std::string& during);
  LiveCheck checkLive(FollowState state, const std::vector<StateTable>& live, MyConnection& second,
                      const Destination& destination);
  Comparison compareFenced(std::vector<EarlyCheck>& early, const ChangedKeys& changed, MyConnection& second,
                           const Destination& destination);
  void finish(const FollowState& state);
  // Under the fence with every table equal: where the destination's binary log stands, recorded in
  // the source for --reverse (once; a rerun keeps the first).
  void recordMeetingPoint(const FollowState& state);
  void recordMeetingPointOf(const FollowState& state);
  // The cut-over's: how to lift its fence, the name of its snapshot's slot, and the fence lifted
  // and said after a failure (`out` then Failed).
  std::string liftHint() const;
  std::string verificationSlotName() const;
  MoveOutcome liftAfterFailure(FollowState& state, MoveOutcome& out, const std::string& why);

  PgConnection& source_;
  MyConnection& target_;
  LiveMoveSettings settings_;
  LiveMoveObserver& observer_;
};

// The destination lost commits the slot was told it had kept: only a copy again mends it.
class LostCommits : public DbError {
 public:
  using DbError::DbError;
};

class MoveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The slot a move uses unless told: one per destination database, so that two moves do not take
// each other's.
std::string defaultSlotName(MyConnection& target);
// Slot names take lower-case letters, digits and underscores, 63 at most.
bool validSlotName(const std::string& name);
// The schema and name a table reference reaches on the source. Throws DbError.
MovedTable resolveTable(PgConnection& source, const TableRef& ref);
// "12.5 MB"
std::string sizeText(int64_t bytes);

}  // namespace qb::follow
