/*
 * Notes where the destination's binary log stands at the cut-over, so that a later --reverse knows
 * from where to follow changes back. The record is written to the source, together with the slot
 * and the followed tables. A DbError on the way becomes a note and the cut-over goes on.
 */
#include "follow/live_move.h"
#include "follow/reverse_state.h"

namespace qb::follow {

// The cut-over stands whatever becomes of this: only the way back is then not there.
void LiveMove::recordMeetingPoint(const FollowState& state) {
  try {
    recordMeetingPointOf(state);
  } catch (const DbError& e) {
    observer_.note("cut-over: the way back could not be recorded (" + e.description() + "): --reverse will refuse");
  }
}

void LiveMove::recordMeetingPointOf(const FollowState& state) {
  // A record already there wins: taking a newer position would skip what the destination changed
  // since the first one was noted.
  if (std::optional<ReverseState> there = readReverseState(source_, settings_.slot)) {
    observer_.detail("cut-over: the way back starts at the destination's " + positionText(there->meetingPoint) +
                     ", as recorded before");
    return;
  }
  const std::optional<BinlogPosition> at = currentBinlogPosition(target_);
  if (!at) {
    observer_.note("cut-over: binary logging is off on the destination, so no way back is recorded (--reverse "
                   "needs log_bin at the cut-over; see --check --reverse)");
    return;
  }
  ReverseState reverse;
  reverse.slot = settings_.slot;
  reverse.phase = Phase::Done;
  reverse.meetingPoint = *at;
  // Nothing has gone back yet, so the applied position starts at the meeting point itself.
  reverse.applied = *at;
  reverse.tables = state.tables;
  writeReverseState(source_, reverse);
  observer_.detail("cut-over: the destination's binary log stands at " + positionText(*at) +
                   "; --reverse follows its changes back from there");
}

}  // namespace qb::follow
