#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pg.h"

namespace qb {

// Streams the rows of one query from PostgreSQL with COPY ... TO STDOUT (text format). One COPY is
// one statement, so the whole table comes from one snapshot without a transaction around it; or from
// the run's snapshot, when the connection reads at one (PgConnection::readAtSnapshot). The
// text forms it relies on are the ones PgConnection pins for the session. Only the current row is
// held in memory.
class CopySource {
 public:
  // With setAside, the select is a CopyPlan's with large columns: each row's last field, its address
  // when a value was left out, is taken off, and such a row is kept there in place of being returned.
  // begin is sent before the COPY; by default the connection's snapshot's (snapshotReadPrefix).
  CopySource(PgConnection& conn, const std::string& select, std::vector<std::string>* setAside = nullptr,
             const std::optional<std::string>& begin = std::nullopt);
  // A stream left before its end is cancelled and drained, so the connection serves the next
  // table. Never throws.
  ~CopySource();
  CopySource(const CopySource&) = delete;
  CopySource& operator=(const CopySource&) = delete;

  // The next row without its line end, valid until the next call; false at the end, after the
  // COPY's status has been checked. Throws DbError.
  bool next(std::string_view& row);

 private:
  struct FreeMem {
    void operator()(char* p) const noexcept { PQfreemem(p); }
  };
  enum class State { Idle, Copying, Done };

  bool nextRow(std::string_view& row);
  void finish();
  void abandon() noexcept;

  PgConnection& conn_;
  PGconn* pg_;
  std::vector<std::string>* setAside_;
  State state_ = State::Idle;
  std::unique_ptr<char, FreeMem> row_;
};

}  // namespace qb
