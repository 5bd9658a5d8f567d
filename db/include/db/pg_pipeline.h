#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "db/pg.h"

namespace qb {

// A session in libpq's pipeline mode: statements are sent without waiting for each answer, and
// their results are read back in the order they were sent. Entered on construction; end() (or,
// quietly, the destructor) reads what is left and leaves the mode, so the session serves ordinary
// commands again. After a failed statement the server skips the rest up to the next sync, which
// end() sends: a transaction the statements ran in is then failed and is the caller's to roll back.
// Move-only; one at a time on a session.
class PgPipeline {
 public:
  // Throws DbError when the session cannot enter pipeline mode (one busy with a command).
  explicit PgPipeline(PgConnection& conn);
  PgPipeline(PgPipeline&& other) noexcept;
  PgPipeline& operator=(PgPipeline&&) = delete;
  PgPipeline(const PgPipeline&) = delete;
  PgPipeline& operator=(const PgPipeline&) = delete;
  ~PgPipeline();

  // Queues a statement with text parameters (nullopt for NULL), prepared once per session as
  // PgConnection::execPrepared prepares it. Throws DbError when the session fails.
  void send(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  // Statements sent whose results are not read yet.
  size_t pending() const noexcept { return statements_; }
  // The result of the oldest statement not read yet, waiting for it. Throws DbError when that
  // statement (or the preparing of it) failed, or was skipped after an earlier failure.
  PgResult next();
  // Reads every result left (throwing as next() does), then leaves pipeline mode. Throws DbError.
  void end();

 private:
  // One result the server owes, in the order sent.
  struct Owed {
    enum Kind { kStatement, kPrepare, kSync } kind;
    std::string sql;  // of a statement being prepared
  };
  // Reads the oldest owed result, failed or not.
  PgResult take();
  DbError failure(const PgResult& res) const;

  PgConnection* conn_;
  std::deque<Owed> owed_;
  size_t statements_ = 0;
  bool unsent_ = false;  // sent since the server was last asked to answer
};

}  // namespace qb
