#include "copy/source.h"

#include "copy/large_rows.h"
#include "db/error.h"

namespace qb {

CopySource::CopySource(PgConnection& conn, const std::string& select, std::vector<std::string>* setAside,
                       const std::optional<std::string>& begin)
    : conn_(conn), pg_(conn.handle()), setAside_(setAside) {
  try {
    const std::string copy = begin.value_or(conn_.snapshotReadPrefix()) + "COPY (" + select + ") TO STDOUT";
    PgResult res(PQexec(pg_, copy.c_str()));
    if (PQresultStatus(res.get()) != PGRES_COPY_OUT) throw conn_.errorOf(res.get());
    state_ = State::Copying;
  } catch (...) {
    abandon();
    throw;
  }
}

CopySource::~CopySource() { abandon(); }

bool CopySource::next(std::string_view& row) {
  for (;;) {
    if (!nextRow(row)) return false;
    if (!setAside_) return true;
    std::string_view address;
    row = splitAddress(row, address);
    if (address.empty()) return true;
    setAside_->emplace_back(address);
  }
}

bool CopySource::nextRow(std::string_view& row) {
  row_.reset();
  char* data = nullptr;
  const int n = PQgetCopyData(pg_, &data, 0);
  std::unique_ptr<char, FreeMem> owned(data);
  if (n > 0) {
    if (data[n - 1] != '\n') throw DbError(err::kPostgres, "PostgreSQL sent a row without its line end");
    row_ = std::move(owned);
    row = std::string_view(row_.get(), static_cast<size_t>(n - 1));
    return true;
  }
  if (n == -1) {
    finish();
    return false;
  }
  // -2, or 0 which a blocking read never returns.
  throw conn_.errorOf(nullptr);
}

// The COPY has sent its last row: its own status decides whether all rows came.
void CopySource::finish() {
  {
    PgResult res(PQgetResult(pg_));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) throw conn_.errorOf(res.get());
  }
  while (PgResult res{PQgetResult(pg_)}) {
    const auto status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw conn_.errorOf(res.get());
  }
  state_ = State::Done;
}

void CopySource::abandon() noexcept {
  row_.reset();
  if (state_ == State::Copying) {
    // Cancel first so the server stops sending the rest of a large table.
    cancelRunning(pg_);
    for (;;) {
      char* data = nullptr;
      const int n = PQgetCopyData(pg_, &data, 0);
      std::unique_ptr<char, FreeMem> owned(data);
      if (n <= 0) break;
    }
  }
  // The cancelled COPY ends its own transaction: the connection is idle once its results are read.
  drainResults(pg_);
  endFailedTransaction(pg_);
  state_ = State::Done;
}

}  // namespace qb
