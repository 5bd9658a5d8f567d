/*
 * Compares a converted table with its source by one fingerprint row from each server instead of by
 * fetching the rows. The source query is sent first and left running while the destination
 * answers, then both rows are walked column by column in the order of the fingerprint columns.
 * Database errors end up in the result, so the caller learns of them from the returned value,
 * which can then be put into words.
 */
#include "actions/verify_table.h"

#include <charconv>

#include "convert/fingerprint.h"
#include "convert/names.h"
#include "convert/table_design.h"

namespace qb {

namespace {

using Row = std::vector<std::optional<std::string>>;

// The source's query runs on its server while the destination's runs on the other; the result is
// read once the destination has answered. A failure on either side leaves the source connection idle.
class PendingSourceQuery {
 public:
  // When the send fails the constructor throws, so the destructor never runs and there is nothing
  // to drain.
  PendingSourceQuery(PgConnection& conn, const std::string& sql) : conn_(conn) {
    if (!PQsendQuery(conn_.handle(), sql.c_str())) throw conn_.errorOf(nullptr);
    pending_ = true;
  }
  // Reached with the query still pending when the destination failed first. The cancel spares
  // waiting for a long scan; the results must be read to the end because libpq takes no new
  // command before PQgetResult returns null.
  ~PendingSourceQuery() {
    if (!pending_) return;
    PGconn* pg = conn_.handle();
    if (PGcancel* cancel = PQgetCancel(pg)) {
      char message[256];
      PQcancel(cancel, message, sizeof message);
      PQfreeCancel(cancel);
    }
    while (PGresult* res = PQgetResult(pg)) PQclear(res);
  }
  PendingSourceQuery(const PendingSourceQuery&) = delete;
  PendingSourceQuery& operator=(const PendingSourceQuery&) = delete;

  Row result() {
    PGconn* pg = conn_.handle();
    // Cleared before reading, since this method drains the connection itself and the destructor
    // must not cancel or read again, even after the throw below.
    pending_ = false;
    PgResult first(PQgetResult(pg));
    while (PGresult* more = PQgetResult(pg)) PQclear(more);
    if (PQresultStatus(first.get()) != PGRES_TUPLES_OK || first.rows() != 1) throw conn_.errorOf(first.get());
    Row row;
    for (int i = 0; i < first.columns(); ++i) row.push_back(first.optValue(0, i));
    return row;
  }

 private:
  PgConnection& conn_;
  bool pending_ = false;
};

// NULL, or text that does not start with a number, gives 0.
int64_t number(const std::optional<std::string>& text) {
  int64_t n = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), n);
  return n;
}

// Both rows share one layout: the row count, then per column a count of values and, unless the
// column is only counted, a digest. Both queries must therefore be built from the same column
// list.
void compare(const std::vector<FingerprintColumn>& columns, const Row& source, const Row& target,
             TableVerification& v) {
  v.sourceRows = number(source.at(0));
  v.targetRows = number(target.at(0));
  size_t at = 1;
  for (const FingerprintColumn& column : columns) {
    const bool counted = column.form == CanonicalForm::CountOnly;
    if (counted) v.countedOnly.push_back(column.sourceName);
    const size_t width = counted ? 1 : 2;
    const int64_t sourceValues = number(source.at(at)), targetValues = number(target.at(at));
    // Two absent digests compare equal, as optionals do.
    const bool same = sourceValues == targetValues && (counted || source.at(at + 1) == target.at(at + 1));
    // Keeps the first difference only. NULLs are rows less values: 10 rows with 8 and 7 values
    // give 2 / 3 NULLs; 8 values on both sides give 2 / 2, so the values themselves must differ.
    if (!same && !v.difference)
      v.difference = ColumnDifference{column.sourceName, v.sourceRows - sourceValues, v.targetRows - targetValues,
                                      v.sourceRows - sourceValues == v.targetRows - targetValues};
    at += width;
  }
  v.equal = v.sourceRows == v.targetRows && !v.difference;
}

}  // namespace

TableVerification VerifyTable(PgConnection& source, MyConnection& target, const TableRef& ref) {
  TableVerification v;
  try {
    const SourceTable table = readSourceTable(source, ref);
    const DestinationNames names = destinationNames(table);
    v.target = names.table;
    const TableDesign design = designTable(table, target.dialect(), {}, target.tableCollation());
    const std::vector<FingerprintColumn> columns = fingerprintColumns(table, names, design);
    // Declared before the destination's query so that an exception there cancels this one on the
    // way out.
    PendingSourceQuery pending(source, sourceFingerprintQuery(table.qualifiedName(), columns));
    MyResult res = target.query(targetFingerprintQuery(names.table, columns));
    Row targetRow;
    if (!res.next(targetRow)) throw target.lastError();
    const Row sourceRow = pending.result();
    compare(columns, sourceRow, targetRow, v);
  } catch (const DbError& e) {
    v.error = e;
    v.equal = false;
  }
  return v;
}

std::string verificationText(const TableVerification& v) {
  if (v.error) return "failed: Error " + std::to_string(v.error->number()) + " " + v.error->description();
  if (v.equal) return "equal";
  std::string text = "differs: rows " + std::to_string(v.sourceRows) + " / " + std::to_string(v.targetRows);
  if (v.difference) {
    text += ", column " + v.difference->column + ": NULLs " + std::to_string(v.difference->sourceNulls) + " / " +
            std::to_string(v.difference->targetNulls);
    if (v.difference->valuesDiffer) text += ", values differ";
  }
  return text;
}

}  // namespace qb
