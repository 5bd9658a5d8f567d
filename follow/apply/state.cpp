/*
 * Keeps the progress of each move as one row per slot in a table of the destination, and defines
 * which phase may follow which. Reading takes the row's columns as text and checks each of them,
 * throwing DamagedState rather than going on with a guess. writeState puts down a whole row and
 * creates the table if need be, while writePhase and positionUpdate change part of a row that must
 * already exist. The writers do not consult canMove, so a caller has to ask it before it writes a
 * phase.
 */
#include "follow/state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

namespace qb::follow {

namespace {

// The REPLACE in writeState names no columns, so its values must stay in the order given here.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS quillbridge_follow_state ("
    "slot VARCHAR(64) NOT NULL PRIMARY KEY, "
    "publication VARCHAR(64) NOT NULL, "
    "own_publication TINYINT(1) NOT NULL, "
    "phase VARCHAR(16) NOT NULL, "
    "applied_lsn BIGINT UNSIGNED NOT NULL, "
    "tables LONGTEXT NOT NULL, "
    "updated DATETIME(6) NOT NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

// The index is the numeric value of the Phase, so the names must stand in the enum's order. They
// are also what the rows store: changing one makes the existing rows that use it unreadable.
constexpr std::array<const char*, 11> kPhaseNames = {"copying", "following", "checking_live", "fenced",
                                                     "verified", "done", "lifted", "failed",
                                                     "reversing", "falling_back", "fell_back"};
// Catches a phase added without a name, but not two names in the wrong order.
static_assert(kPhaseNames.size() == static_cast<size_t>(Phase::FellBack) + 1);

// The steps a move may take besides taking one again. A failed or stopped cut-over before its
// fence goes back to following; once fenced, only a lift or the verification leads on.
using P = Phase;
// Each pair goes one way only. Done leads on to Reversing alone, and FellBack leads nowhere.
constexpr std::pair<Phase, Phase> kTransitions[] = {
    {P::Copying, P::Following},       {P::Following, P::CheckingLive}, {P::Following, P::Failed},
    {P::CheckingLive, P::Following},  {P::CheckingLive, P::Fenced},    {P::CheckingLive, P::Failed},
    {P::Fenced, P::Verified},         {P::Fenced, P::Lifted},          {P::Verified, P::Done},
    {P::Verified, P::Lifted},         {P::Lifted, P::Following},       {P::Lifted, P::CheckingLive},
    {P::Lifted, P::Failed},           {P::Failed, P::Following},       {P::Failed, P::CheckingLive},
    // The way back, recorded in the source once the cut-over is done: MySQL's changes followed
    // back, then its tables fenced while the last of them are applied and compared.
    {P::Done, P::Reversing},          {P::Reversing, P::FallingBack},  {P::FallingBack, P::Reversing},
    {P::FallingBack, P::FellBack},
};

std::string quoted(MYSQL* mysql, const std::string& text) {
  std::string out;
  if (!appendQuoted(mysql, text, out)) throw DbError(err::kTypeMismatch, "the client library could not quote a value");
  return out;
}

// Asked before reading or deleting, since a SELECT from a missing table is an error, whereas here
// it just means that no state is kept.
bool stateTableExists(MyConnection& target) {
  MyResult res = target.query(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
      "'quillbridge_follow_state'");
  std::vector<std::optional<std::string>> row;
  return res.next(row) && row[0] && *row[0] != "0";
}

// Builds the error without throwing it; the callers throw what it returns.
DamagedState damaged(const std::string& slot, const std::string& why) {
  return DamagedState(err::kTypeMismatch, stateRowText(slot) + " is damaged: " + why +
                                              "; nothing was changed (the slot and any fence are kept). Mend the row, "
                                              "or give the move up with --abandon and copy again");
}

// The reference points into the caller's row and lasts only as long as that row does.
const std::string& present(const std::string& slot, const std::optional<std::string>& value, const char* column) {
  if (!value) throw damaged(slot, std::string(column) + " is NULL");
  return *value;
}

std::vector<StateTable> parseTables(const std::string& slot, const std::string& text) {
  // With exceptions off, text that is not JSON becomes a discarded value, which is no array
  // either, so both faults end in the same error. An empty list is accepted.
  const nlohmann::json tables = nlohmann::json::parse(text, nullptr, false);
  if (!tables.is_array()) throw damaged(slot, "tables is not a list of tables");
  std::vector<StateTable> out;
  for (const nlohmann::json& t : tables) {
    const auto text = [&](const char* key) -> std::string {
      if (!t.is_object() || !t.contains(key) || !t[key].is_string())
        throw damaged(slot, "a table in tables has no text \"" + std::string(key) + "\"");
      return t[key].get<std::string>();
    };
    StateTable& table = out.emplace_back(StateTable{text("schema"), text("name"), text("target")});
    // An empty target is let through; only the source's schema and name must have text.
    if (table.schema.empty() || table.name.empty()) throw damaged(slot, "a table in tables has no name");
  }
  return out;
}

}  // namespace

const char* phaseName(Phase phase) { return kPhaseNames[static_cast<size_t>(phase)]; }

// The inverse of phaseName. An unknown name gives nullopt, which parseStateRow turns into a
// damaged row.
std::optional<Phase> phaseNamed(std::string_view name) {
  const auto found = std::find(kPhaseNames.begin(), kPhaseNames.end(), name);
  if (found == kPhaseNames.end()) return std::nullopt;
  return static_cast<Phase>(std::distance(kPhaseNames.begin(), found));
}

bool canMove(Phase from, Phase to) {
  return from == to || std::find(std::begin(kTransitions), std::end(kTransitions), std::pair{from, to}) != std::end(kTransitions);
}

std::string stateRowText(const std::string& slot) {
  return "the row of slot " + slot + " in the destination's " + kStateTable;
}

// Works on text alone and does not touch the database. It either returns a complete state or
// throws at the first bad column.
FollowState parseStateRow(const std::string& slot, const StateRow& row) {
  FollowState state;
  state.slot = slot;
  state.publication = present(slot, row.publication, "publication");
  if (state.publication.empty()) throw damaged(slot, "publication is empty");
  const std::string& own = present(slot, row.ownPublication, "own_publication");
  if (own != "0" && own != "1") throw damaged(slot, "own_publication is '" + own + "', not 0 or 1");
  state.ownPublication = own == "1";
  const std::string& phase = present(slot, row.phase, "phase");
  const std::optional<Phase> known = phaseNamed(phase);
  if (!known) throw damaged(slot, "phase '" + phase + "' is not a phase of a move");
  state.phase = *known;
  const std::string& applied = present(slot, row.applied, "applied_lsn");
  const auto [end, ec] = std::from_chars(applied.data(), applied.data() + applied.size(), state.applied);
  // The whole text must be one number: "12x" stops before its end, a value too large sets ec, and
  // an empty text is refused first.
  if (applied.empty() || ec != std::errc() || end != applied.data() + applied.size())
    throw damaged(slot, "applied_lsn '" + applied + "' is not a position");
  state.tables = parseTables(slot, present(slot, row.tables, "tables"));
  // A NULL time is no damage, unlike a NULL in the other columns; it becomes an empty text.
  state.updated = row.updated.value_or("");
  return state;
}

// A missing table and a missing row both give nullopt, so the caller cannot tell them apart. A row
// that is there but unreadable throws.
std::optional<FollowState> readState(MyConnection& target, const std::string& slot) {
  if (!stateTableExists(target)) return std::nullopt;
  MyResult res = target.query(
      "SELECT publication, own_publication, phase, applied_lsn, tables, updated FROM quillbridge_follow_state "
      "WHERE slot = " +
      quoted(target.handle(), slot));
  std::vector<std::optional<std::string>> row;
  if (!res.next(row)) return std::nullopt;
  // The SELECT list and the fields of StateRow must keep the same order, as they are matched by
  // position.
  return parseStateRow(slot, {row[0], row[1], row[2], row[3], row[4], row[5]});
}

void writeState(MyConnection& target, const FollowState& state) {
  nlohmann::json tables = nlohmann::json::array();
  for (const StateTable& t : state.tables) tables.push_back({{"schema", t.schema}, {"name", t.name}, {"target", t.target}});
  MYSQL* m = target.handle();
  // CREATE TABLE commits an open transaction in MySQL, even when the table is already there, so
  // this function must not be called in the middle of one.
  target.execute(kCreate);
  // REPLACE deletes an existing row of the same slot first, so nothing of the old row survives
  // that the given state does not carry.
  target.execute("REPLACE INTO quillbridge_follow_state VALUES (" + quoted(m, state.slot) + ", " +
                 quoted(m, state.publication) + ", " + (state.ownPublication ? "1" : "0") + ", '" +
                 phaseName(state.phase) + "', " + std::to_string(state.applied) + ", " +
                 quoted(m, tables.dump()) + ", UTC_TIMESTAMP(6))");
}

// If the slot has no row, this changes nothing and reports no error.
void writePhase(MyConnection& target, const std::string& slot, Phase phase) {
  target.execute(std::string("UPDATE quillbridge_follow_state SET phase = '") + phaseName(phase) +
                 "', updated = UTC_TIMESTAMP(6) WHERE slot = " + quoted(target.handle(), slot));
}

// Returns the statement and does not run it, so that a caller can send it in the same transaction
// as the rows it applied; position and data then stand or fall together.
std::string positionUpdate(MYSQL* mysql, const std::string& slot, Lsn applied) {
  return "UPDATE quillbridge_follow_state SET applied_lsn = " + std::to_string(applied) +
         ", updated = UTC_TIMESTAMP(6) WHERE slot = " + quoted(mysql, slot);
}

void dropState(MyConnection& target, const std::string& slot) {
  if (!stateTableExists(target)) return;
  target.execute("DELETE FROM quillbridge_follow_state WHERE slot = " + quoted(target.handle(), slot));
  MyResult res = target.query("SELECT COUNT(*) FROM quillbridge_follow_state");
  std::vector<std::optional<std::string>> row;
  // The table goes with its last row, so other moves into the same database keep theirs.
  if (res.next(row) && row[0] && *row[0] == "0") target.execute("DROP TABLE quillbridge_follow_state");
}

}  // namespace qb::follow
