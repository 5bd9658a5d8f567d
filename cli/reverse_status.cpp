/*
 * Shows how far the way back of a slot has come, as text on standard output and as JSON for the
 * caller. The phase and the applied position come from the state stored on the source; the
 * destination is asked only for its current log position and the distance to it.
 */
#include "cli/reverse_status.h"

#include <cstdio>

#include "cli/terminal_text.h"
#include "follow/binlog_distance.h"
#include "follow/live_move.h"
#include "follow/reverse_state.h"

namespace qb::cli {

Json reverseStatus(PgConnection& source, MyConnection& target, const std::string& slot) {
  const std::optional<follow::ReverseState> state = follow::readReverseState(source, slot);
  // A slot without stored state gives JSON null and prints nothing.
  if (!state) return nullptr;
  Json json = {{"phase", follow::phaseName(state->phase)},
               {"meeting_point", follow::positionText(state->meetingPoint)},
               {"applied", follow::positionText(state->applied)},
               {"updated", state->updated}};
  std::string text = "  way back: " + std::string(follow::phaseName(state->phase)) + "\n    meeting point " +
                     follow::positionText(state->meetingPoint) + "\n    applied up to " +
                     follow::positionText(state->applied) + " (written " + state->updated + ")\n    ";
  // A destination error becomes part of the text, so the stored state is still printed; the JSON
  // keeps the keys set before the error.
  try {
    const std::optional<follow::BinlogPosition> now = follow::currentBinlogPosition(target);
    if (!now) {
      text += "the destination's binary log is off";
    } else {
      json["destination_log"] = follow::positionText(*now);
      text += "the destination's log is at " + follow::positionText(*now) + ": ";
      const std::optional<uint64_t> behind = follow::binlogBytesBetween(target, state->applied, *now);
      // No value and zero differ: no value gives null and means the way back cannot go on, while 0
      // means nothing is behind.
      json["behind_bytes"] = behind ? Json(*behind) : Json(nullptr);
      text += !behind   ? "the destination no longer keeps " + state->applied.file + ", so the way back cannot go on"
              : *behind ? follow::sizeText(static_cast<int64_t>(*behind)) + " behind"
                        : "nothing behind";
    }
  } catch (const DbError& e) {
    text += "how far behind is not known: " + e.description();
  }
  std::fputs(terminalText(text + "\n").c_str(), stdout);
  return json;
}

}  // namespace qb::cli
