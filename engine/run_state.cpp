/*
 * Keeps a run's progress in a table of the destination database: one row for each table under an
 * empty part, and one for each copied range under its own part. RunState::open creates that table
 * and reads it into memory, so it has to come before recorded and parts, which answer from memory
 * alone. The recording and forgetting methods write to the database and leave memory as open found
 * it. The change marks and the fingerprint let a later run tell whether a source table was
 * rewritten or redefined.
 */
#include "engine/run_state.h"

#include <charconv>
#include <cstdio>
#include <iterator>

#include "db/error.h"

namespace qb {

namespace {

// The binary collation keeps names that differ only in case apart in the primary key. The
// statement spells the table name itself, so it must agree with kTable, which the other statements
// use.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS quillbridge_run_state ("
    "table_name VARCHAR(64) NOT NULL, "
    "part VARCHAR(191) NOT NULL, "
    "source_table VARCHAR(255) NOT NULL, "
    "fingerprint CHAR(16) NOT NULL, "
    "stage VARCHAR(16) NOT NULL, "
    "rows_copied BIGINT UNSIGNED NOT NULL, "
    "updated DATETIME(6) NOT NULL, "
    "PRIMARY KEY (table_name, part)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";

// Indexed by the value of RunStage, so the order must match the enum. The assert catches a wrong
// count, not swapped names.
constexpr const char* kStageNames[] = {"copying", "copied"};
static_assert(std::size(kStageNames) == static_cast<size_t>(RunStage::Copied) + 1);

std::string literal(MyConnection& target, const std::string& text) {
  std::string out;
  if (!appendQuoted(target.handle(), text, out))
    throw DbError(err::kTypeMismatch, "the client library could not quote a value");
  return out;
}

std::optional<RunStage> stageNamed(const std::string& name) {
  for (size_t i = 0; i < std::size(kStageNames); ++i)
    if (name == kStageNames[i]) return static_cast<RunStage>(i);
  return std::nullopt;
}

// FNV-1a over the bytes, as 16 hex digits: a change detector, not a defence.
std::string hashText(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  // Unsigned, so that a byte above 127 is not sign-extended into the upper bits of h.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace

void RunState::open(MyConnection& target, bool resume) {
  target.execute(kCreate);
  // The lists are emptied first so that a second open does not mix two readings.
  recorded_.clear();
  there_.clear();
  std::vector<std::optional<std::string>> row;
  MyResult tables = target.query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
  while (tables.next(row))
    if (!row.empty() && row[0]) there_.insert(*row[0]);
  parts_.clear();
  // A run that starts afresh copies every range again: none recorded earlier may be kept later.
  if (!resume) {
    // Rows with an empty part stay in the database, but returning here leaves recorded_ empty, so
    // this run sees no earlier table.
    target.execute(std::string("DELETE FROM ") + kTable + " WHERE part <> ''");
    return;
  }
  MyResult rows = target.query(std::string("SELECT table_name, fingerprint, stage, rows_copied, part FROM ") + kTable);
  while (rows.next(row)) {
    if (row.size() < 5 || !row[0] || !row[1] || !row[2] || !row[3] || !row[4]) continue;
    const std::optional<RunStage> stage = stageNamed(*row[2]);
    if (!stage) continue;
    uint64_t count = 0;
    std::from_chars(row[3]->data(), row[3]->data() + row[3]->size(), count);
    // A row for orders with an empty part describes the whole table, whatever its stage; one with
    // a part counts only when copied, so an unfinished range is not taken for a stored one.
    if (row[4]->empty())
      recorded_[*row[0]] = {*row[1], *stage, count};
    else if (*stage == RunStage::Copied)
      parts_[*row[0]][*row[4]] = count;
  }
}

// The pointer leads into recorded_ and is good until the next open; null means nothing was
// recorded.
const RecordedTable* RunState::recorded(const std::string& table) const {
  const auto it = recorded_.find(table);
  return it == recorded_.end() ? nullptr : &it->second;
}

// REPLACE goes by table and part, so a later stage overwrites the earlier row. The values follow
// the column order of kCreate, as no columns are named. Run inside an open transaction, the row
// commits or rolls back with the copied rows.
void RunState::record(MyConnection& target, const std::string& table, const std::string& part,
                      const std::string& source, const std::string& fingerprint, RunStage stage, uint64_t rows) {
  target.execute(std::string("REPLACE INTO ") + kTable + " VALUES (" + literal(target, table) + ", " +
                 literal(target, part) + ", " + literal(target, source) + ", " + literal(target, fingerprint) + ", '" +
                 kStageNames[static_cast<size_t>(stage)] + "', " + std::to_string(rows) + ", UTC_TIMESTAMP(6))");
}

const std::map<std::string, uint64_t>& RunState::parts(const std::string& table) const {
  // Static, so the reference returned for an unknown table stays valid after the call.
  static const std::map<std::string, uint64_t> none;
  const auto it = parts_.find(table);
  return it == parts_.end() ? none : it->second;
}

void RunState::forgetParts(MyConnection& target, const std::string& table) {
  target.execute(std::string("DELETE FROM ") + kTable + " WHERE table_name = " + literal(target, table) + " AND part <> ''");
}

// An empty part would delete the table's own row rather than a range's.
void RunState::forgetPart(MyConnection& target, const std::string& table, const std::string& part) {
  target.execute(std::string("DELETE FROM ") + kTable + " WHERE table_name = " + literal(target, table) +
                 " AND part = " + literal(target, part));
}

void RunState::remove(MyConnection& target) { target.execute(std::string("DROP TABLE IF EXISTS ") + kTable); }

// Asks the destination at this moment, whereas there_ holds the names seen at open.
bool destinationHasTable(MyConnection& target, const std::string& table) {
  MyResult r = target.query("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
                            literal(target, table));
  std::vector<std::optional<std::string>> row;
  return r.next(row) && row[0] && *row[0] != "0";
}

std::map<uint32_t, std::string> sourceChangeMarks(PgConnection& source) {
  // The file changes with a TRUNCATE or a rewrite. Row changes are found by comparing the rows
  // (the statistics counters would reach this session seconds late, and miss an update).
  PgResult r = source.exec(
      "SELECT c.oid, coalesce(pg_partition_root(c.oid), c.oid), c.relfilenode "
      "FROM pg_class c "
      "WHERE c.relkind IN ('r', 'p', 'm', 'f') AND c.relnamespace NOT IN "
      "('pg_catalog'::regnamespace, 'information_schema'::regnamespace) ORDER BY c.oid");
  // A partition's file number goes to its own mark and to its topmost root's. With root 100 (file
  // 0) and partitions 101 and 102 in files 5001 and 5002, the root's mark is "0;5001;5002;". The
  // query's order by oid keeps that text the same from run to run.
  std::map<uint32_t, std::string> marks;
  for (int i = 0; i < r.rows(); ++i) {
    uint32_t oid = 0, root = 0;
    std::from_chars(r.value(i, 0).data(), r.value(i, 0).data() + r.value(i, 0).size(), oid);
    std::from_chars(r.value(i, 1).data(), r.value(i, 1).data() + r.value(i, 1).size(), root);
    std::string mark = std::string(r.value(i, 2)) + ";";
    marks[oid] += mark;
    // An ordinary table or a root is its own root here, and would otherwise be added twice.
    if (root != oid) marks[root] += mark;
  }
  return marks;
}

std::string tableFingerprint(const std::string& marks, const std::string& definition) {
  return hashText(marks + "\n" + definition);
}

}  // namespace qb
