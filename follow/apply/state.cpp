#include "follow/state.h"

#include <nlohmann/json.hpp>

namespace qb::follow {

namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS quillbridge_follow_state ("
    "slot VARCHAR(64) NOT NULL PRIMARY KEY, "
    "publication VARCHAR(64) NOT NULL, "
    "own_publication TINYINT(1) NOT NULL, "
    "phase VARCHAR(16) NOT NULL, "
    "applied_lsn BIGINT UNSIGNED NOT NULL, "
    "tables LONGTEXT NOT NULL, "
    "updated DATETIME(6) NOT NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

constexpr const char* kPhaseNames[] = {"copying", "following"};

std::string quoted(MYSQL* mysql, const std::string& text) {
  std::string out;
  if (!appendQuoted(mysql, text, out)) throw DbError(err::kTypeMismatch, "the client library could not quote a value");
  return out;
}

bool stateTableExists(MyConnection& target) {
  MyResult res = target.query(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
      "'quillbridge_follow_state'");
  std::vector<std::optional<std::string>> row;
  return res.next(row) && row[0] && *row[0] != "0";
}

}  // namespace

std::optional<FollowState> readState(MyConnection& target, const std::string& slot) {
  if (!stateTableExists(target)) return std::nullopt;
  MyResult res = target.query(
      "SELECT publication, own_publication, phase, applied_lsn, tables FROM quillbridge_follow_state WHERE slot = " +
      quoted(target.handle(), slot));
  std::vector<std::optional<std::string>> row;
  if (!res.next(row)) return std::nullopt;
  FollowState state;
  state.slot = slot;
  state.publication = row[0].value_or("");
  state.ownPublication = row[1].value_or("1") != "0";
  state.phase = row[2].value_or("") == kPhaseNames[1] ? Phase::Following : Phase::Copying;
  state.applied = std::stoull(row[3].value_or("0"));
  const nlohmann::json tables = nlohmann::json::parse(row[4].value_or("[]"), nullptr, false);
  if (tables.is_array())
    for (const auto& t : tables)
      state.tables.push_back({t.value("schema", ""), t.value("name", ""), t.value("target", "")});
  return state;
}

void writeState(MyConnection& target, const FollowState& state) {
  nlohmann::json tables = nlohmann::json::array();
  for (const StateTable& t : state.tables) tables.push_back({{"schema", t.schema}, {"name", t.name}, {"target", t.target}});
  MYSQL* m = target.handle();
  target.execute(kCreate);
  target.execute("REPLACE INTO quillbridge_follow_state VALUES (" + quoted(m, state.slot) + ", " +
                 quoted(m, state.publication) + ", " + (state.ownPublication ? "1" : "0") + ", '" +
                 kPhaseNames[static_cast<int>(state.phase)] + "', " + std::to_string(state.applied) + ", " +
                 quoted(m, tables.dump()) + ", UTC_TIMESTAMP(6))");
}

std::string positionUpdate(MYSQL* mysql, const std::string& slot, Lsn applied) {
  return "UPDATE quillbridge_follow_state SET applied_lsn = " + std::to_string(applied) +
         ", updated = UTC_TIMESTAMP(6) WHERE slot = " + quoted(mysql, slot);
}

void dropState(MyConnection& target, const std::string& slot) {
  if (!stateTableExists(target)) return;
  target.execute("DELETE FROM quillbridge_follow_state WHERE slot = " + quoted(target.handle(), slot));
  MyResult res = target.query("SELECT COUNT(*) FROM quillbridge_follow_state");
  std::vector<std::optional<std::string>> row;
  if (res.next(row) && row[0] && *row[0] == "0") target.execute("DROP TABLE quillbridge_follow_state");
}

}  // namespace qb::follow
