#include "follow/fence.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <thread>

#include "db/error.h"
#include "db/identifier.h"

namespace qb::follow {

namespace {

constexpr const char* kFunction = "quillbridge_fence";
constexpr size_t kMaxName = 63;  // PostgreSQL's identifiers, in bytes
constexpr std::chrono::seconds kFenceWait{60};
constexpr std::chrono::milliseconds kLongestLockWait{1000};
constexpr std::chrono::seconds kSayEvery{3};
constexpr std::chrono::milliseconds kBetweenAttempts{50};

// A trigger argument is a string constant: quotes doubled, backslashes taken as they are.
std::string literal(const std::string& text) { return quoteIdentifier(text, '\''); }

}  // namespace

// Raises the error whatever the write, but for the session that applies the way back, which names
// the move's slot in quillbridge.pass_fence: the table is named from the trigger, the move and the
// way to lift the fence from its arguments.
std::string fenceFunctionBody() {
  return "$fence$ BEGIN IF current_setting('quillbridge.pass_fence', true) = TG_ARGV[0] THEN "
         "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END IF; RAISE EXCEPTION USING ERRCODE = 'read_only_sql_transaction', MESSAGE = "
         "format('writes to %I.%I are refused: the live move with the slot %s has cut this table over to MySQL', "
         "TG_TABLE_SCHEMA, TG_TABLE_NAME, TG_ARGV[0]), HINT = TG_ARGV[1]; END $fence$";
}

namespace {

// The fence's function: one already there in a followed table's schema, else a new one in the first
// of them the login may create in.
std::string fenceFunction(PgConnection& source, const std::vector<std::pair<std::string, std::string>>& tables) {
  std::vector<std::string> schemas;
  for (const auto& t : tables)
    if (std::find(schemas.begin(), schemas.end(), t.first) == schemas.end()) schemas.push_back(t.first);
  std::string creatable;
  for (const std::string& schema : schemas) {
    const PgResult r = source.execParams(
        "SELECT has_schema_privilege($1, 'CREATE'), p.oid IS NOT NULL AND has_function_privilege(p.oid, 'EXECUTE') "
        "FROM (SELECT) one LEFT JOIN pg_proc p ON p.proname = $2 AND p.pronargs = 0 "
        "AND p.prorettype = 'trigger'::regtype AND p.pronamespace = (SELECT oid FROM pg_namespace WHERE nspname = $1)",
        {schema, std::string(kFunction)});
    const std::string qualified = pgQuoteIdent(schema) + "." + kFunction;
    if (r.value(0, 1) == "t") return qualified;
    if (creatable.empty() && r.value(0, 0) == "t") creatable = qualified;
  }
  if (creatable.empty())
    throw DbError(err::kPostgres, "the fence needs a trigger function, and the login may create in none of the "
                                  "followed tables' schemas: grant it CREATE on one of them");
  source.exec("CREATE FUNCTION " + creatable + "() RETURNS trigger LANGUAGE plpgsql AS " + fenceFunctionBody());
  return creatable;
}

// Rolls the open transaction back when a statement failed; never throws.
class Transaction {
 public:
  explicit Transaction(PgConnection& conn) : conn_(conn) { conn_.exec("BEGIN"); }
  ~Transaction() {
    if (open_) PQclear(PQexec(conn_.handle(), "ROLLBACK"));
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    conn_.exec("COMMIT");
    open_ = false;
  }

 private:
  PgConnection& conn_;
  bool open_ = true;
};

}  // namespace

std::string fenceTriggerName(const std::string& slot) {
  const std::string prefix = "quillbridge_fence_";
  if (prefix.size() + slot.size() + 2 <= kMaxName) return prefix + slot;
  uint32_t hash = 2166136261u;  // FNV-1a: the same name on every build
  for (unsigned char c : slot) hash = (hash ^ c) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return prefix + slot.substr(0, kMaxName - 2 - prefix.size() - 9) + "_" + hex;
}

namespace {

// One attempt: every table locked at once, before any trigger, so that the writers already at work
// finish first and new ones wait here until the fence is in place. Returns false when the locks
// were not all had within `wait` (an application transaction holding one table while waiting for
// another we hold would otherwise deadlock with us).
bool tryRaise(PgConnection& source, const std::string& slot, const std::vector<std::pair<std::string, std::string>>& tables,
              const std::string& lift, std::chrono::milliseconds wait) {
  const std::string name = fenceTriggerName(slot);
  Transaction transaction(source);
  std::string list;
  for (const auto& [schema, table] : tables)
    list += (list.empty() ? "" : ", ") + pgQuoteIdent(schema) + "." + pgQuoteIdent(table);
  source.exec("SET LOCAL lock_timeout = " + std::to_string(wait.count()));
  try {
    source.exec("LOCK TABLE " + list + " IN SHARE ROW EXCLUSIVE MODE");
  } catch (const DbError& e) {
    if (e.sqlstate() == "55P03" || e.sqlstate() == "40P01") return false;
    throw;
  }
  const std::string function = fenceFunction(source, tables);
  const std::string arguments = "(" + literal(slot) + ", " + literal(lift) + ")";
  for (const auto& [schema, table] : tables) {
    const std::string qualified = pgQuoteIdent(schema) + "." + pgQuoteIdent(table);
    // A fence left by an earlier cut-over of the same move stays as it is.
    if (source.execParams("SELECT 1 FROM pg_trigger WHERE tgrelid = $1::regclass AND tgname = $2", {qualified, name}).rows() == 0)
      source.exec("CREATE TRIGGER " + pgQuoteIdent(name) + " BEFORE INSERT OR UPDATE OR DELETE ON " + qualified +
                  " FOR EACH ROW EXECUTE FUNCTION " + function + arguments);
    if (source.execParams("SELECT 1 FROM pg_trigger WHERE tgrelid = $1::regclass AND tgname = $2", {qualified, name + "_t"}).rows() == 0)
      source.exec("CREATE TRIGGER " + pgQuoteIdent(name + "_t") + " BEFORE TRUNCATE ON " + qualified +
                  " FOR EACH STATEMENT EXECUTE FUNCTION " + function + arguments);
    // Row triggers reach a partitioned table's partitions by themselves; TRUNCATE of a partition
    // fires only the partition's own.
    const PgResult partitions = source.execParams(
        "SELECT n.nspname, c.relname FROM pg_partition_tree($1::regclass) p JOIN pg_class c ON c.oid = p.relid "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE p.relid <> $1::regclass AND NOT EXISTS "
        "(SELECT 1 FROM pg_trigger t WHERE t.tgrelid = p.relid AND t.tgname = $2) ORDER BY p.level, 1, 2",
        {qualified, name + "_t"});
    for (int i = 0; i < partitions.rows(); ++i)
      source.exec("CREATE TRIGGER " + pgQuoteIdent(name + "_t") + " BEFORE TRUNCATE ON " +
                  pgQuoteIdent(std::string(partitions.value(i, 0))) + "." + pgQuoteIdent(std::string(partitions.value(i, 1))) +
                  " FOR EACH STATEMENT EXECUTE FUNCTION " + function + arguments);
  }
  transaction.commit();
  return true;
}

}  // namespace

std::vector<std::string> lockHolders(PgConnection& source, const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string list;
  for (const auto& [schema, table] : tables)
    list += (list.empty() ? "" : ",") + pgQuoteIdent(schema) + "." + pgQuoteIdent(table);
  // The modes SHARE ROW EXCLUSIVE conflicts with, granted to another session.
  const PgResult r = source.execParams(
      "SELECT l.pid, coalesce(nullif(a.application_name, ''), 'no application name'), coalesce(a.state, 'unknown'), "
      "coalesce(extract(epoch FROM now() - coalesce(a.xact_start, a.backend_start)), 0)::bigint, l.mode, "
      "n.nspname || '.' || c.relname FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
      "JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE l.granted AND l.pid <> pg_backend_pid() AND l.relation = ANY (string_to_array($1, ',')::regclass[]) "
      "AND l.mode IN ('RowExclusiveLock', 'ShareUpdateExclusiveLock', 'ShareLock', 'ShareRowExclusiveLock', "
      "'ExclusiveLock', 'AccessExclusiveLock') ORDER BY 4 DESC, 1",
      {list});
  std::vector<std::string> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back("pid " + std::string(r.value(i, 0)) + " (" + std::string(r.value(i, 1)) + ", " +
                  std::string(r.value(i, 2)) + ", for " + std::string(r.value(i, 3)) + " s) holds " +
                  std::string(r.value(i, 4)) + " on " + std::string(r.value(i, 5)));
  return out;
}

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

void raiseFence(PgConnection& source, const std::string& slot, const std::vector<std::pair<std::string, std::string>>& tables,
                const std::string& lift, const std::function<void(const std::string&)>& waiting) {
  if (tables.empty()) return;
  // Each attempt waits a little longer, so that a transaction writing for a while still gets to end;
  // writers queued behind it stall at most that long, and go on between attempts.
  std::chrono::milliseconds wait{200};
  auto said = std::chrono::steady_clock::now();
  for (auto end = std::chrono::steady_clock::now() + kFenceWait;; wait = std::min(wait * 2, kLongestLockWait)) {
    if (tryRaise(source, slot, tables, lift, wait)) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last = now >= end, say = waiting && now - said >= kSayEvery;
    if (last || say) {
      const std::vector<std::string> holders = lockHolders(source, tables);
      if (last)
        throw DbError(err::kPostgres, "the fence could not take the followed tables within " +
                                          std::to_string(kFenceWait.count()) + " s: transactions kept writing to them" +
                                          (holders.empty() ? "" : " (" + joined(holders) + ")") + "; nothing was fenced");
      said = now;
      if (!holders.empty()) waiting("the fence waits for the followed tables: " + joined(holders));
    }
    std::this_thread::sleep_for(kBetweenAttempts);
  }
}

Lsn fencedPosition(PgConnection& source) {
  Transaction transaction(source);
  source.exec("SET LOCAL synchronous_commit = on");
  const PgResult r = source.exec("SELECT pg_current_wal_insert_lsn(), txid_current()");
  const std::optional<Lsn> at = parseLsn(r.value(0, 0));
  if (!at) throw DbError(err::kTypeMismatch, "the source reported a WAL position that cannot be read");
  // Its commit record lies past that position, and commits flush up to themselves.
  transaction.commit();
  return *at;
}

bool fenceRaised(PgConnection& source, const std::string& slot) {
  const std::string name = fenceTriggerName(slot);
  return source.execParams("SELECT 1 FROM pg_trigger WHERE tgname IN ($1, $2) LIMIT 1", {name, name + "_t"}).rows() > 0;
}

std::vector<std::string> liftFence(PgConnection& source, const std::string& slot) {
  const std::string name = fenceTriggerName(slot);
  // The copies a partitioned table's trigger gives its partitions go with it.
  const PgResult found = source.execParams(
      "SELECT t.tgname, n.nspname, c.relname, t.tgfoid, c.relispartition FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
      "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE t.tgname IN ($1, $2) AND t.tgparentid = 0 "
      "ORDER BY n.nspname, c.relname, t.tgname",
      {name, name + "_t"});
  std::vector<std::string> lifted;
  std::set<std::string> functions;
  Transaction transaction(source);
  for (int r = 0; r < found.rows(); ++r) {
    const std::string schema(found.value(r, 1)), table(found.value(r, 2));
    source.exec("DROP TRIGGER " + pgQuoteIdent(std::string(found.value(r, 0))) + " ON " + pgQuoteIdent(schema) + "." +
                pgQuoteIdent(table));
    // A partition's own TRUNCATE trigger goes with its table's fence, which is the one named.
    const std::string shown = schema + "." + table;
    if (found.value(r, 4) != "t" && (lifted.empty() || lifted.back() != shown)) lifted.push_back(shown);
    functions.insert(std::string(found.value(r, 3)));
  }
  // The function goes with the last fence that used it, if the login may drop it.
  for (const std::string& oid : functions) {
    const PgResult unused = source.execParams(
        "SELECT p.oid::regprocedure::text FROM pg_proc p WHERE p.oid = $1::oid AND p.proname = $2 "
        "AND pg_has_role(p.proowner, 'USAGE') AND NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgfoid = p.oid)",
        {oid, std::string(kFunction)});
    if (unused.rows() == 1) source.exec("DROP FUNCTION " + std::string(unused.value(0, 0)));
  }
  transaction.commit();
  return lifted;
}

}  // namespace qb::follow
