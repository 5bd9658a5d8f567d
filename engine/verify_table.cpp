/*
 * Compares a PostgreSQL table with its MySQL copy by having each server reduce its own rows to one
 * row of counts and hash sums, then comparing those rows as text. The source query is sent without
 * waiting, so it runs while the destination is being asked. VerifyTable starts with a single hash
 * per row and asks for hashes per column only when that differs, to name a column. With an integer
 * key and a second open connection the destination's work is cut into two key ranges whose results
 * are added up. VerifyTable returns a DbError inside its result, while CompareRange lets it reach
 * the caller.
 */
#include "engine/verify_table.h"

#include <charconv>
#include <exception>
#include <set>
#include <string_view>
#include <thread>

#include "convert/fingerprint.h"
#include "db/identifier.h"
#include "db/pg_types.h"
#include "engine/planning.h"

namespace qb {

namespace {

using Row = std::vector<std::optional<std::string>>;

// The source's query runs on its server while the destination's runs on the other; the result is
// read once the destination has answered. A failure on either side leaves the source connection idle.
class PendingSourceQuery {
 public:
  PendingSourceQuery(PgConnection& conn, const std::string& sql) : conn_(conn) {
    // PQsendQuery returns before the query has run. If it fails, the throw leaves no finished
    // object, so the destructor does not run.
    if (!PQsendQuery(conn_.handle(), sql.c_str())) throw conn_.errorOf(nullptr);
    pending_ = true;
  }
  // Does its work only when result() was not called, as when the destination's query threw. The
  // results must be drained before the transaction is ended, because libpq accepts no new command
  // while results are unread.
  ~PendingSourceQuery() {
    if (!pending_) return;
    cancelRunning(conn_.handle());
    drainResults(conn_.handle());
    endFailedTransaction(conn_.handle());
  }
  PendingSourceQuery(const PendingSourceQuery&) = delete;
  PendingSourceQuery& operator=(const PendingSourceQuery&) = delete;

  Row result() {
    PGconn* pg = conn_.handle();
    // From here on this method drains the connection itself, so the destructor has nothing left to
    // cancel even if the check below throws.
    pending_ = false;
    PgResult first(PQgetResult(pg));
    // Draining before the status check leaves the connection ready for the next command on the
    // failing path too.
    drainResults(pg);
    if (PQresultStatus(first.get()) != PGRES_TUPLES_OK || first.rows() != 1) throw conn_.errorOf(first.get());
    Row row;
    for (int i = 0; i < first.columns(); ++i) row.push_back(first.optValue(0, i));
    return row;
  }

 private:
  PgConnection& conn_;
  bool pending_ = false;
};

// Used for counts only; hash sums stay text because they can exceed 64 bits. NULL gives 0, and so
// does text that is no number or overflows, since from_chars then leaves n untouched.
int64_t number(const std::optional<std::string>& text) {
  int64_t n = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), n);
  return n;
}

// One result row from each server. Cell 0 is the row count, and the two rows must have the same
// layout for a comparison to mean anything.
struct Sides {
  Row source;
  Row target;
};

// Meant for aggregate queries, which answer with one row; no row at all is treated as a failure.
Row targetRow(MyConnection& target, const std::string& sql) {
  MyResult res = target.query(sql);
  Row row;
  if (!res.next(row)) throw target.lastError();
  return row;
}

// Both servers at once: the source's query runs while the destination answers its own.
Sides runBoth(PgConnection& source, MyConnection& target, const std::string& sourceSql, const std::string& targetSql) {
  // If the destination's query throws, this object's destructor cancels the source query and
  // clears its connection.
  PendingSourceQuery pending(source, sourceSql);
  Sides sides;
  sides.target = targetRow(target, targetSql);
  sides.source = pending.result();
  return sides;
}

// Counts and sums of the two halves, added up. Every value is a non-negative whole number; the sums
// of 60-bit slices pass 64 bits on large tables.
Row addRows(const Row& a, const Row& b) {
  // NULL counts as 0, which is what SQL's SUM gives over a half without rows.
  auto parse = [](const std::optional<std::string>& text) {
    unsigned __int128 n = 0;
    if (text)
      for (char c : *text) n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
  };
  Row sum;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    unsigned __int128 n = parse(a[i]) + parse(b[i]);
    std::string text;
    // The loop body runs once even for 0, giving "0" and not an empty string. There are no leading
    // zeros, as the text is later compared with the source's.
    do {
      text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
      n /= 10;
    } while (n);
    sum.push_back(text);
  }
  return sum;
}

// The destination column of a primary key made of one integer column, to split the rows by.
std::optional<std::string> integerKey(const SourceTable& table, const DestinationNames& names) {
  if (!table.primaryKey || table.primaryKey->columns.size() != 1) return std::nullopt;
  // One position indexes both the source columns and the destination names, so the two lists must
  // run in parallel.
  const size_t at = table.primaryKey->columns[0].position;
  const uint32_t oid = table.columns.at(at).field.baseTypeOid;
  if (oid != pgtype::kInt2 && oid != pgtype::kInt4 && oid != pgtype::kInt8) return std::nullopt;
  return names.columns.at(at);
}

// The destination's row query over two connections at once, halves of the key's range; the source's
// runs beside them.
Sides runSplit(PgConnection& source, MyConnection& target, MyConnection& second, const std::string& sourceSql,
               const std::string& table, const std::vector<FingerprintColumn>& columns, const std::string& key) {
  const std::string k = quoteIdentifier(key, '`');
  const Row range = targetRow(target, "SELECT MIN(" + k + "), MAX(" + k + ") FROM " + quoteIdentifier(table, '`'));
  // MIN and MAX are NULL when the table is empty or holds no key value. There is no range to split
  // then, so one query covers everything.
  if (!range.at(0) || !range.at(1))
    return runBoth(source, target, sourceSql, targetRowQuery(table, columns));
  const int64_t low = std::stoll(*range[0]), high = std::stoll(*range[1]);
  // Halving before adding avoids overflow at the ends of the 64-bit range; the last term restores
  // what the two divisions dropped. For 3 and 7 it is 1 + 3 + (1 + 1) / 2 = 5.
  const int64_t middle = low / 2 + high / 2 + (low % 2 + high % 2) / 2;
  const std::string split = std::to_string(middle);
  // Sent only after the fallback above, which sends the same query on this connection itself.
  PendingSourceQuery pending(source, sourceSql);
  Row lower;
  std::exception_ptr lowerFailure;
  std::thread other([&] {
    // An exception leaving a thread's function would end the process, so it is stored and rethrown
    // after the join.
    try {
      lower = targetRow(second, targetRowQuery(table, columns, k + " <= " + split));
    } catch (...) {
      lowerFailure = std::current_exception();
    }
  });
  Row upper;
  try {
    // A NULL key satisfies neither comparison, so such rows are added to this half explicitly.
    // Each row thus falls into one half, and the sums can be added.
    upper = targetRow(target, targetRowQuery(table, columns, k + " > " + split + " OR " + k + " IS NULL"));
  } catch (...) {
    // Destroying a thread that is still joinable ends the process, and the thread writes to this
    // function's locals.
    other.join();
    throw;
  }
  other.join();
  if (lowerFailure) std::rethrow_exception(lowerFailure);
  Sides sides;
  sides.target = addRows(lower, upper);
  sides.source = pending.result();
  return sides;
}

// Marks the columns the destination holds as utf8mb4 text, which the hash takes as it stands.
void markUtf8mb4Columns(MyConnection& target, const std::string& table, std::vector<FingerprintColumn>& columns) {
  MyResult res = target.query("SHOW FULL COLUMNS FROM " + quoteIdentifier(table, '`'));
  // Collation is NULL for columns that are not text. A collation such as utf8mb4_bin qualifies by
  // its prefix; latin1_bin does not.
  std::set<std::string> utf8mb4;
  Row row;
  while (res.next(row))  // Field, Type, Collation, ...
    if (row.size() > 2 && row[0] && row[2] && row[2]->rfind("utf8mb4_", 0) == 0) utf8mb4.insert(*row[0]);
  for (FingerprintColumn& column : columns) column.targetUtf8mb4 = utf8mb4.count(column.targetName) > 0;
}

// The first column whose count or values differ, from the column by column comparison.
std::optional<ColumnDifference> firstDifference(const std::vector<FingerprintColumn>& columns, const Sides& sides) {
  const int64_t sourceRows = number(sides.source.at(0)), targetRows = number(sides.target.at(0));
  // Each column takes two cells, its count of values and its hash sum, or just the count when it
  // is CountOnly. For a hashed, a counted and a hashed column, the cells start at 1, 3 and 4.
  size_t at = 1;
  for (const FingerprintColumn& column : columns) {
    const bool counted = column.form == CanonicalForm::CountOnly;
    const int64_t sourceValues = number(sides.source.at(at)), targetValues = number(sides.target.at(at));
    // The counts cover non-NULL values, so 100 rows with 97 values mean 3 NULLs.
    const int64_t sourceNulls = sourceRows - sourceValues, targetNulls = targetRows - targetValues;
    // Sums are compared as text. When the NULL counts agree, the difference is reported as one of
    // values.
    if (sourceValues != targetValues || (!counted && sides.source.at(at + 1) != sides.target.at(at + 1)))
      return ColumnDifference{column.sourceName, sourceNulls, targetNulls, sourceNulls == targetNulls};
    at += counted ? 1 : 2;
  }
  return std::nullopt;
}

}  // namespace

std::vector<FingerprintColumn> verifiedColumns(MyConnection& target, const TablePlan& plan) {
  std::vector<FingerprintColumn> columns = fingerprintColumns(plan.source, plan.names, plan.design);
  markUtf8mb4Columns(target, plan.names.table, columns);
  return columns;
}

TableVerification VerifyTable(PgConnection& source, MyConnection& target, const TableRef& ref, MyConnection* second,
                              const Conventions& conventions) {
  // Reading the plan can fail before the other overload is entered, so its DbError is turned into
  // a result here as well.
  try {
    return VerifyTable(source, target, readTablePlan(source, ref, destinationOf(target, conventions)), second);
  } catch (const DbError& e) {
    TableVerification v;
    v.error = e;
    return v;
  }
}

// A null or closed second connection is accepted and means no split. After a DbError, what was
// filled in earlier, such as countedOnly, stays in the result.
TableVerification VerifyTable(PgConnection& source, MyConnection& target, const TablePlan& plan, MyConnection* second) {
  TableVerification v;
  try {
    const SourceTable& table = plan.source;
    const DestinationNames& names = plan.names;
    v.target = names.table;
    const std::vector<FingerprintColumn> columns = verifiedColumns(target, plan);
    for (const FingerprintColumn& column : columns)
      if (column.form == CanonicalForm::CountOnly) v.countedOnly.push_back(column.sourceName);
    // The whole rows first: one hash a row. Only a difference calls for the hash of every value.
    const char* encoding = PQparameterStatus(source.handle(), "server_encoding");
    // A null encoding, meaning the server reported none, is treated as not UTF8.
    const bool sourceUtf8 = encoding && std::string_view(encoding) == "UTF8";
    const std::string sourceSql = sourceRowQuery(table.ownRows(), columns, sourceUtf8);
    const std::optional<std::string> key = integerKey(table, names);
    const Sides rows = second && second->isOpen() && key
                           ? runSplit(source, target, *second, sourceSql, names.table, columns, *key)
                           : runBoth(source, target, sourceSql, targetRowQuery(names.table, columns));
    v.sourceRows = number(rows.source.at(0));
    v.targetRows = number(rows.target.at(0));
    // rowsEqual keeps the outcome for the rows alone, because addDefinitions() later recomputes
    // equal from it.
    v.equal = v.rowsEqual = rows.source == rows.target;
    if (v.equal) return v;
    v.difference = firstDifference(columns, runBoth(source, target, sourceFingerprintQuery(table.ownRows(), columns),
                                                    targetFingerprintQuery(names.table, columns)));
    // Every column holds the same values, but not in the same rows.
    if (!v.difference && v.sourceRows == v.targetRows) v.difference = ColumnDifference{{}, 0, 0, true};
  } catch (const DbError& e) {
    v.error = e;
    v.equal = false;
  }
  return v;
}

RangeComparison CompareRange(PgConnection& source, MyConnection& target, const TablePlan& plan,
                             const std::vector<FingerprintColumn>& columns, const std::string& sourceWhere,
                             const std::string& targetWhere) {
  // The pending query below is one statement: the snapshot's transaction is entered first.
  if (const std::string begin = source.snapshotReadPrefix(); !begin.empty()) source.exec(begin + "SELECT 1");
  const char* encoding = PQparameterStatus(source.handle(), "server_encoding");
  const bool sourceUtf8 = encoding && std::string_view(encoding) == "UTF8";
  // The two conditions must select the same rows, each written for its own server; otherwise the
  // ranges differ without any row being wrong.
  const Sides rows = runBoth(source, target, sourceRowQuery(plan.source.ownRows(), columns, sourceUtf8, sourceWhere),
                             targetRowQuery(plan.names.table, columns, targetWhere));
  return {rows.source == rows.target, number(rows.source.at(0))};
}

void TableVerification::addDefinitions(const std::vector<std::string>& differences) {
  // An empty list still sets definitions, which tells "compared, nothing found" from "not
  // compared". Repeated calls accumulate.
  if (!definitions) definitions.emplace();
  definitions->insert(definitions->end(), differences.begin(), differences.end());
  equal = !error && rowsEqual && definitions->empty();
}

namespace {

std::string rowsText(const TableVerification& v) {
  if (v.rowsEqual) return "equal";
  std::string text = "differs: rows " + std::to_string(v.sourceRows) + " / " + std::to_string(v.targetRows);
  // An empty column name is VerifyTable's mark for columns that agree one by one while the rows do
  // not.
  if (v.difference && v.difference->column.empty()) return text + ", values moved between rows";
  if (v.difference) {
    text += ", column " + v.difference->column + ": NULLs " + std::to_string(v.difference->sourceNulls) + " / " +
            std::to_string(v.difference->targetNulls);
    if (v.difference->valuesDiffer) text += ", values differ";
  }
  return text;
}

}  // namespace

std::string verificationText(const TableVerification& v) {
  // The order matters: a stopped or failed comparison must be reported as such before the other
  // fields are looked at.
  if (v.stopped) return "stopped";
  if (v.error) return "failed: " + failureText(v.error->number(), v.error->description());
  if (v.equal) return "equal";
  if (!v.definitions || v.definitions->empty()) return rowsText(v);
  // Rows are mentioned only if they differ too. With equal rows and differences a and b the text
  // is "definition differs: a; b".
  std::string text = v.rowsEqual ? std::string() : rowsText(v) + "; ";
  text += "definition differs: ";
  for (size_t i = 0; i < v.definitions->size(); ++i) text += (i ? "; " : "") + (*v.definitions)[i];
  return text;
}

}  // namespace qb
