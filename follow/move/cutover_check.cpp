/*
 * Compares the moved tables in two stages: whole at a snapshot while the source still takes
 * writes, then again once writes are refused. The first stage leaves each table's plan, column
 * signature, result and whether its counter was carried. The second builds on these and compares
 * just the keys changed since, falling back to a fresh plan and a whole comparison when they
 * cannot be relied on.
 */
#include "follow/cutover_check.h"

#include <chrono>

#include "db/identifier.h"
#include "engine/auto_increment.h"
#include "engine/planning.h"
#include "follow/changed_rows.h"
#include "follow/counters.h"

namespace qb::follow {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TablePlan planOf(PgConnection& source, const StateTable& t, const Destination& destination) {
  return readTablePlan(source, TableRef::qualified(t.schema, t.name), destination);
}

EarlyCheck checkEarly(PgConnection& source, const StateTable& table, const Destination& destination,
                      const std::function<void(EarlyCheck&)>& compare) {
  EarlyCheck c;
  c.table = table;
  const auto start = Clock::now();
  try {
    // Taken before the plan, so that a column altered between the two shows as a changed signature
    // later and forces the whole comparison.
    c.columns = columnSignature(source, table);
    c.plan = planOf(source, table, destination);
    compare(c);
  } catch (const DbError& e) {
    // The error stays with its table, and the caller's loop goes on to the next one.
    c.verification.error = e;
  }
  c.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return c;
}

// Gives text such as "id:23:-1,name:25:-1", so a column added, dropped, renamed or retyped changes
// it.
std::string columnSignature(PgConnection& source, const StateTable& t) {
  const PgResult r = source.execParams(
      "SELECT string_agg(attname || ':' || atttypid || ':' || atttypmod, ',' ORDER BY attnum) FROM pg_attribute "
      "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped",
      {pgQuoteIdent(t.schema) + "." + pgQuoteIdent(t.name)});
  return std::string(r.value(0, 0));
}

std::vector<EarlyCheck> verifyAtSnapshot(PgConnection& source, PgConnection& reader, MyConnection& target,
                                         MyConnection& second, const std::string& snapshot,
                                         const std::vector<StateTable>& tables, const Destination& destination) {
  reader.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  // PostgreSQL takes an imported snapshot only before the transaction's first query, and only at
  // REPEATABLE READ or stricter.
  reader.exec("SET TRANSACTION SNAPSHOT " + quoteIdentifier(snapshot, '\''));
  std::vector<EarlyCheck> out;
  for (const StateTable& t : tables)
    out.push_back(checkEarly(source, t, destination, [&](EarlyCheck& c) {
      c.verification = VerifyTable(reader, target, *c.plan, &second);
      // Done here, and under the fence only for a sequence that moved since: an ALTER TABLE a table.
      try {
        CarryAutoIncrement(target, *c.plan);
        c.carried = true;
      } catch (const DbError&) {  // tried again under the fence, where it is said
      }
    }));
  // The result is discarded, so a failed rollback does not lose the checks already made.
  PQclear(PQexec(reader.handle(), "ROLLBACK"));
  return out;
}

FencedCheck checkFenced(PgConnection& source, MyConnection& target, MyConnection& second, EarlyCheck& early,
                        const ChangedKeys& changed, const Destination& destination) {
  FencedCheck out;
  try {
    // An entry without a plan, its early check failed or never made, goes straight to the whole
    // comparison.
    const bool same = early.plan && early.verification.equal && columnSignature(source, early.table) == early.columns;
    const ChangedKeys::Table* keys = changed.find(early.table.schema, early.table.name);
    if (same && !(keys && keys->whole)) {
      // Sequences are not streamed: each counter starts past the source's last value.
      std::vector<std::optional<int64_t>> before;
      for (const SourceColumn& c : early.plan->source.columns) before.push_back(c.nextValue);
      refreshNextValues(source, *early.plan);
      // One counter that moved, say from 42 to 57, is enough to carry again.
      for (size_t i = 0; i < before.size(); ++i)
        early.carried = early.carried && before[i] == early.plan->source.columns[i].nextValue;
      if (!early.carried) CarryAutoIncrement(target, *early.plan);
      TableVerification& v = out.verification;
      v = early.verification;
      if (!keys) return out;
      const ChangedRows rows = compareChangedRows(source, target, *early.plan, *keys);
      // With 1000 rows at the snapshot and a net of +5, both sides are reported as 1005 without a
      // count.
      if (rows.equal) {
        // Each change applied added, kept or removed one row of the table as it stood.
        v.sourceRows = v.targetRows = early.verification.targetRows + keys->netRows;
        return out;
      }
    }
    // Changed rows that differ also end up here, so the whole comparison gives the verdict.
    const TablePlan plan = planOf(source, early.table, destination);
    CarryAutoIncrement(target, plan);
    out.whole = true;
    out.verification = VerifyTable(source, target, plan, &second);
  } catch (const DbError& e) {
    out.error = e;
  }
  return out;
}

}  // namespace qb::follow
