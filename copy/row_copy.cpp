#include "copy/row_copy.h"

#include <optional>
#include <vector>

#include "db/dialect.h"
#include "db/my_statement.h"

#include "copy/encoders.h"
#include "copy/errors.h"
#include "copy/large_rows.h"
#include "copy/plan.h"
#include "copy/pump.h"
#include "copy/source.h"
#include "copy/writers.h"

namespace qb {

namespace {

// Rows per LOAD DATA statement, by bytes: large enough that the round trip at each statement's
// end is lost in the noise, small enough that a bad value ends the table soon.
constexpr size_t kBatchBytes = 16 * 1024 * 1024;

// Ends, however the copy ends, the read-only transaction it began on the source for itself.
class OwnReadTransaction {
 public:
  OwnReadTransaction(PgConnection& conn, bool began) : conn_(began ? &conn : nullptr) {}
  ~OwnReadTransaction() {
    if (!conn_ || !conn_->isOpen()) return;
    PGconn* pg = conn_->handle();
    if (PQtransactionStatus(pg) != PQTRANS_IDLE) PgResult res(PQexec(pg, "ROLLBACK"));
  }
  OwnReadTransaction(const OwnReadTransaction&) = delete;
  OwnReadTransaction& operator=(const OwnReadTransaction&) = delete;

 private:
  PgConnection* conn_;
};

// The fastest path the session allows.
CopyPath choosePath(MyConnection& cnnTarget, const SessionSettings& settings) {
  if (settings.localInfile) return CopyPath::LoadData;
  if (cnnTarget.dialect() == Dialect::MariaDb && serverTakesBulkArrays(cnnTarget.handle())) return CopyPath::BulkInsert;
  return CopyPath::PreparedInsert;
}

uint64_t copyAll(PgConnection& cnnSource, MyConnection& cnnTarget, const CopyPlan& plan, ProgressTicker& ticker,
                 std::optional<CopyPath> wanted, CopyPath& used) {
  const SessionSettings& settings = cnnTarget.settings();
  used = wanted.value_or(choosePath(cnnTarget, settings));
  // Rows without columns: LOAD DATA reads an empty line as one empty field and a bulk array needs
  // a parameter, while "INSERT ... () VALUES (),()" takes them as they are.
  if (plan.columns.empty()) used = CopyPath::TextInsert;
  std::optional<BoundInsertWriter> bound;
  if (used == CopyPath::BulkInsert || used == CopyPath::PreparedInsert) {
    try {
      bound.emplace(cnnTarget, plan, settings.maxAllowedPacket, used);
    } catch (const DbError&) {
      // A server that will not prepare the statement still takes it as text; a fault of the
      // table itself then shows in the text path's own failure.
      used = CopyPath::TextInsert;
    }
  }
  // Rows with a large value are read again by their address, which must find the same rows: in the
  // transaction of the run's snapshot, else in one of the copy's own.
  std::vector<std::string> setAside;
  const bool large = !plan.large.empty();
  std::optional<std::string> begin;
  if (large && !cnnSource.readsAtSnapshot() && PQtransactionStatus(cnnSource.handle()) == PQTRANS_IDLE)
    begin = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; ";
  OwnReadTransaction own(cnnSource, begin.has_value());
  CopySource source(cnnSource, plan.select, large ? &setAside : nullptr, begin);
  uint64_t stored = 0;
  switch (used) {
    case CopyPath::LoadData: {
      LoadDataEncoder encoder(plan);
      RowPump pump(source, encoder, ticker);
      LoadDataWriter writer(cnnTarget, plan);
      // No statement for an empty source: its column list is only checked when a row needs it.
      while (pump.hasRow()) stored += writer.storeBatch(pump, kBatchBytes);
      break;
    }
    case CopyPath::BulkInsert:
    case CopyPath::PreparedInsert: {
      BindEncoder encoder(plan);
      RowPump pump(source, encoder, ticker);
      stored = bound->storeAll(pump);
      break;
    }
    case CopyPath::TextInsert: {
      InsertEncoder encoder(plan, cnnTarget.handle());
      RowPump pump(source, encoder, ticker);
      stored = InsertWriter(cnnTarget, plan, settings.maxAllowedPacket).storeAll(pump);
      break;
    }
  }
  return stored + storeLargeRows(cnnSource, cnnTarget, plan, used, setAside, ticker);
}

}  // namespace

CopyPath CopyRows(PgConnection& cnnSource, MyTransaction& transaction, CopyTable table, int32_t pTotal,
                  CopyProgress& progress, std::optional<CopyPath> path) {
  const CopyPlan plan = makeCopyPlan(std::move(table));
  try {
    transaction.begin();
    ProgressTicker ticker(progress, pTotal);
    CopyPath used = CopyPath::TextInsert;
    const uint64_t stored = copyAll(cnnSource, transaction.connection(), plan, ticker, path, used);
    // Rows fail on a table that is not there; with none to copy the table is opened to find out,
    // a statement only empty tables pay for.
    if (stored == 0) transaction.connection().execute("SELECT * FROM " + myQuoteIdent(plan.table) + " LIMIT 0");
    if (stored != static_cast<uint64_t>(ticker.count()))
      throw DbError(err::kProviderFailure,
                    std::to_string(ticker.count()) + " rows were read but " + std::to_string(stored) + " stored");
    progress.rowsStored(stored);
    transaction.commit();
    progress.rowsRead(ticker.count());
    return used;
  } catch (const DbError& e) {
    // A stop cuts the connections a call is blocked on: the failure that follows is the stop.
    if (progress.stopRequested()) throw RunStopped{};
    throw DbError(e.number(), "Copying table " + myQuoteIdent(plan.table) + ": " + e.description(), e.sqlstate());
  }
}

}  // namespace qb
