#include "copy/row_copy.h"

#include <vector>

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

struct TargetSettings {
  bool localInfile = false;
  uint64_t maxAllowedPacket = 0;
};

TargetSettings readSettings(MyConnection& cnnTarget) {
  MyResult r = cnnTarget.query("SELECT @@local_infile, @@max_allowed_packet");
  std::vector<std::optional<std::string>> row;
  TargetSettings s;
  if (r.next(row) && row.size() == 2) {
    s.localInfile = row[0] && *row[0] == "1";
    s.maxAllowedPacket = row[1] ? std::stoull(*row[1]) : 0;
  }
  return s;
}

uint64_t copyAll(PgConnection& cnnSource, MyConnection& cnnTarget, const CopyPlan& plan, ProgressTicker& ticker) {
  // Opening the destination table fails for a table that is not there, even with no row to copy.
  cnnTarget.query("SELECT * FROM " + myQuoteIdent(plan.table) + " LIMIT 0");
  const TargetSettings settings = readSettings(cnnTarget);
  CopySource source(cnnSource, plan.select);
  if (settings.localInfile) {
    LoadDataEncoder encoder(plan);
    RowPump pump(source, encoder, ticker);
    LoadDataWriter writer(cnnTarget, plan);
    uint64_t stored = 0;
    // No statement for an empty source: its column list is only checked when a row needs it.
    while (pump.hasRow()) stored += writer.storeBatch(pump, kBatchBytes);
    return stored;
  }
  InsertEncoder encoder(plan, cnnTarget.handle());
  RowPump pump(source, encoder, ticker);
  return InsertWriter(cnnTarget, plan, settings.maxAllowedPacket).storeAll(pump);
}

}  // namespace

void CopyRows(PgConnection& cnnSource, MyConnection& cnnTarget, const CopyTable& table, int32_t pTotal,
              CopyProgress& progress) {
  try {
    cnnTarget.beginTrans();
    const CopyPlan plan = makeCopyPlan(table);
    ProgressTicker ticker(progress, pTotal);
    const uint64_t stored = copyAll(cnnSource, cnnTarget, plan, ticker);
    if (stored != static_cast<uint64_t>(ticker.count()))
      throw DbError(err::kProviderFailure,
                    std::to_string(ticker.count()) + " rows were read but " + std::to_string(stored) + " stored");
    cnnTarget.commitTrans();
  } catch (const DbError& e) {
    throw DbError(e.number(), "Copying table " + myQuoteIdent(table.targetName) + ": " + e.description(), e.sqlstate());
  }
}

}  // namespace qb
