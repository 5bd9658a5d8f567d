/*
 * Stores one row per slot in a PostgreSQL table on the source, and asks the destination server for
 * the binary log position such a row records. writeReverseState creates the table and the row, so
 * it comes before writeReversePhase and moveReversePosition, whose UPDATEs match nothing when the
 * slot has no row. Offsets and the table list are held as text or JSON and checked again on
 * reading, where a bad value throws DamagedState instead of yielding a partial state.
 */
#include "follow/reverse_state.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace qb::follow {

namespace {

// The column order matters: writeReverseState inserts by position, without naming the columns.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS quillbridge_reverse_state (slot text PRIMARY KEY, phase text NOT NULL, "
    "meeting_file text NOT NULL, meeting_offset bigint NOT NULL, meeting_gtids text NOT NULL, "
    "applied_file text NOT NULL, applied_offset bigint NOT NULL, applied_gtids text NOT NULL, "
    "tables text NOT NULL, updated timestamptz NOT NULL DEFAULT now())";

std::string rowText(const std::string& slot) {
  return "the row of slot " + slot + " in the source's " + kReverseStateTable;
}

DamagedState damaged(const std::string& slot, const std::string& why) {
  return DamagedState(err::kTypeMismatch, rowText(slot) + " is damaged: " + why);
}

// Takes only a whole unsigned decimal: "1542" gives 1542, while "", "-1", "15x" and a number past
// 64 bits throw.
uint64_t offsetOf(const std::string& slot, std::string_view text) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw damaged(slot, "offset '" + std::string(text) + "' is not a position");
  return v;
}

// No row, too few columns and SQL NULL all come back as nullopt, so callers cannot tell them
// apart.
std::optional<std::string> firstValue(MyConnection& target, const std::string& sql, unsigned column = 0) {
  MyResult res = target.query(sql);
  std::vector<std::optional<std::string>> row;
  if (!res.next(row) || row.size() <= column) return std::nullopt;
  return row[column];
}

}  // namespace

// File "binlog.000007" with offset 1542 gives "binlog.000007:1542"; the GTID part is added only
// when there is one.
std::string positionText(const BinlogPosition& p) {
  std::string text = p.file + ":" + std::to_string(p.offset);
  if (!p.gtids.empty()) text += " (GTID " + p.gtids + ")";
  return text;
}

std::optional<BinlogPosition> currentBinlogPosition(MyConnection& target) {
  if (firstValue(target, "SELECT @@global.log_bin").value_or("0") != "1") return std::nullopt;
  // The server's own kind, whatever dialect the session writes.
  const bool maria = std::string_view(mysql_get_server_info(target.handle())).find("MariaDB") != std::string_view::npos;
  BinlogPosition p;
  std::optional<std::string> file, offset;
  {
    // MySQL 8.4 names it SHOW BINARY LOG STATUS; 8.0 and MariaDB, SHOW MASTER STATUS.
    MyResult res;
    // On a server other than MariaDB, whatever error the first statement raises leads to the
    // second, and if that fails too, its error is the one the caller gets.
    try {
      res = target.query("SHOW MASTER STATUS");
    } catch (const DbError&) {
      if (maria) throw;
      res = target.query("SHOW BINARY LOG STATUS");
    }
    std::vector<std::optional<std::string>> row;
    // An empty answer is reported like a log that is off: no position.
    if (!res.next(row) || row.size() < 2 || !row[0] || !row[1]) return std::nullopt;
    file = row[0];
    offset = row[1];
  }
  p.file = *file;
  p.offset = offsetOf("", *offset);
  // The GTIDs are for the record: the log is resumed by file and offset.
  try {
    // If this query fails, gtids stays empty and the position is still returned.
    p.gtids = firstValue(target, maria ? "SELECT @@global.gtid_binlog_pos" : "SELECT @@global.gtid_executed").value_or("");
  } catch (const DbError&) {
  }
  return p;
}

std::optional<ReverseState> readReverseState(PgConnection& source, const std::string& slot) {
  // to_regclass gives NULL for a missing table where a plain SELECT would raise an error, and an
  // error would abort a transaction the caller has open.
  if (source.exec("SELECT to_regclass('quillbridge_reverse_state') IS NOT NULL").value(0, 0) != "t") return std::nullopt;
  const PgResult r = source.execParams(
      "SELECT phase, meeting_file, meeting_offset, meeting_gtids, applied_file, applied_offset, applied_gtids, tables, "
      "updated FROM quillbridge_reverse_state WHERE slot = $1",
      {slot});
  if (r.rows() == 0) return std::nullopt;
  ReverseState s;
  s.slot = slot;
  const std::string phase(r.value(0, 0));
  const std::optional<Phase> known = phaseNamed(phase);
  if (!known) throw damaged(slot, "phase '" + phase + "' is not a phase of a move");
  s.phase = *known;
  s.meetingPoint = {std::string(r.value(0, 1)), offsetOf(slot, r.value(0, 2)), std::string(r.value(0, 3))};
  s.applied = {std::string(r.value(0, 4)), offsetOf(slot, r.value(0, 5)), std::string(r.value(0, 6))};
  // With exceptions off, text that is not JSON parses to a discarded value, which is not an array,
  // so the next check catches both cases.
  const nlohmann::json tables = nlohmann::json::parse(std::string(r.value(0, 7)), nullptr, false);
  if (!tables.is_array()) throw damaged(slot, "tables is not a list of tables");
  for (const nlohmann::json& t : tables) {
    // contains() has to come before each [], since reading a missing key of a const object is
    // undefined in this library.
    if (!t.is_object() || !t.contains("schema") || !t.contains("name") || !t.contains("target") ||
        !t["schema"].is_string() || !t["name"].is_string() || !t["target"].is_string())
      throw damaged(slot, "a table in tables lacks its schema, name or target");
    s.tables.push_back({t["schema"].get<std::string>(), t["name"].get<std::string>(), t["target"].get<std::string>()});
  }
  s.updated = std::string(r.value(0, 8));
  return s;
}

void writeReverseState(PgConnection& source, const ReverseState& s) {
  nlohmann::json tables = nlohmann::json::array();
  for (const StateTable& t : s.tables) tables.push_back({{"schema", t.schema}, {"name", t.name}, {"target", t.target}});
  // Inside an open transaction the new table is rolled back along with the row.
  source.exec(kCreate);
  // An existing row is overwritten in full, both positions included, so the caller passes a
  // complete state and not just what changed.
  source.execParams(
      "INSERT INTO quillbridge_reverse_state VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, now()) ON CONFLICT (slot) DO "
      "UPDATE SET phase = EXCLUDED.phase, meeting_file = EXCLUDED.meeting_file, meeting_offset = EXCLUDED.meeting_offset, "
      "meeting_gtids = EXCLUDED.meeting_gtids, applied_file = EXCLUDED.applied_file, applied_offset = "
      "EXCLUDED.applied_offset, applied_gtids = EXCLUDED.applied_gtids, tables = EXCLUDED.tables, updated = now()",
      {s.slot, std::string(phaseName(s.phase)), s.meetingPoint.file, std::to_string(s.meetingPoint.offset),
       s.meetingPoint.gtids, s.applied.file, std::to_string(s.applied.offset), s.applied.gtids, tables.dump()});
}

void writeReversePhase(PgConnection& source, const std::string& slot, Phase phase) {
  source.execParams("UPDATE quillbridge_reverse_state SET phase = $2, updated = now() WHERE slot = $1",
                    {slot, std::string(phaseName(phase))});
}

void moveReversePosition(PgConnection& source, const std::string& slot, const BinlogPosition& applied) {
  // now() is the transaction's start time in PostgreSQL, so updated tells when the applying
  // transaction began, not when it committed.
  source.execPrepared(
      "UPDATE quillbridge_reverse_state SET applied_file = $2, applied_offset = $3, applied_gtids = $4, updated = now() "
      "WHERE slot = $1",
      {slot, applied.file, std::to_string(applied.offset), applied.gtids});
}

void dropReverseState(PgConnection& source, const std::string& slot) {
  // Without the table there is nothing to delete, so a repeated drop succeeds. The table itself
  // stays, even when its last row goes.
  if (source.exec("SELECT to_regclass('quillbridge_reverse_state') IS NOT NULL").value(0, 0) != "t") return;
  source.execParams("DELETE FROM quillbridge_reverse_state WHERE slot = $1", {slot});
}

}  // namespace qb::follow
