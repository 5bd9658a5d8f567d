#include "copy/row_copy.h"

#include <optional>
#include <vector>

#include "db/dialect.h"
#include "db/my_statement.h"

#include "copy/encoders.h"
#include "copy/errors.h"
#include "copy/plan.h"
#include "copy/pump.h"
#include "copy/source.h"
#include "copy/writers.h"

namespace qb {

namespace {

// Rows per LOAD DATA statement, by bytes: large enough that the round trip at each statement's
// end is lost in the noise, small enough that a bad value ends the table soon.
constexpr size_t kBatchBytes = 16 * 1024 * 1024;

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
  CopySource source(cnnSource, plan.select);
  switch (used) {
    case CopyPath::LoadData: {
      LoadDataEncoder encoder(plan);
      RowPump pump(source, encoder, ticker);
      LoadDataWriter writer(cnnTarget, plan);
      uint64_t stored = 0;
      // No statement for an empty source: its column list is only checked when a row needs it.
      while (pump.hasRow()) stored += writer.storeBatch(pump, kBatchBytes);
      return stored;
    }
    case CopyPath::BulkInsert:
    case CopyPath::PreparedInsert: {
      BindEncoder encoder(plan);
      RowPump pump(source, encoder, ticker);
      return bound->storeAll(pump);
    }
    case CopyPath::TextInsert: break;
  }
  InsertEncoder encoder(plan, cnnTarget.handle());
  RowPump pump(source, encoder, ticker);
  return InsertWriter(cnnTarget, plan, settings.maxAllowedPacket).storeAll(pump);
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
