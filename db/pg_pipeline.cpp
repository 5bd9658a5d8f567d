/*
 * Sends prepared statements in libpq pipeline mode and reads their results later, in sending
 * order. The queue owed_ holds one entry for each answer still to come: send() appends to it, and
 * take() removes the front entry and reads what belongs to it. next() hands out statement results
 * and passes over those of preparations. end() syncs, checks the remaining results and leaves
 * pipeline mode; the destructor drains the queue without throwing when end() did not complete.
 */
#include "db/pg_pipeline.h"

#include "pg_message.h"

namespace qb {

namespace {

bool succeeded(const PgResult& res) {
  const ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

PgPipeline::PgPipeline(PgConnection& conn) : conn_(&conn) {
  if (!PQenterPipelineMode(conn.handle())) throw conn.errorOf(nullptr);
}

// The moved-from pipeline is left with a null conn_, which makes its destructor do nothing.
PgPipeline::PgPipeline(PgPipeline&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      owed_(std::move(other.owed_)),
      statements_(std::exchange(other.statements_, 0)),
      unsent_(std::exchange(other.unsent_, false)) {}

PgPipeline::~PgPipeline() {
  if (!conn_ || !conn_->isOpen()) return;
  try {
    PGconn* c = conn_->handle();
    // Only a sync ends the skipping after a failure, and only with every result read may the mode end.
    if ((owed_.empty() || owed_.back().kind != Owed::kSync) && PQpipelineSync(c)) owed_.push_back({Owed::kSync, {}});
    unsent_ = false;
    while (!owed_.empty()) take();
    PQexitPipelineMode(c);
  } catch (...) {
  }
}

// The first use of a SQL text queues a preparation ahead of the statement. The name is recorded
// before the server has confirmed it, so a later send() of the same text reuses it; take() removes
// it again if the preparation fails.
void PgPipeline::send(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  PGconn* c = conn_->handle();
  auto it = conn_->prepared_.find(sql);
  if (it == conn_->prepared_.end()) {
    std::string name = conn_->newStatementName();
    if (!PQsendPrepare(c, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr))
      throw conn_->errorOf(nullptr);
    it = conn_->prepared_.emplace(sql, std::move(name)).first;
    owed_.push_back({Owed::kPrepare, sql});
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryPrepared(c, it->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0))
    throw conn_->errorOf(nullptr);
  owed_.push_back({Owed::kStatement, {}});
  ++statements_;
  unsent_ = true;
}

PgResult PgPipeline::take() {
  PGconn* c = conn_->handle();
  const Owed owed = std::move(owed_.front());
  owed_.pop_front();
  if (owed.kind == Owed::kStatement) --statements_;
  // The server holds its answers until asked for them (or a sync).
  if (unsent_) {
    unsent_ = false;
    if (!PQsendFlushRequest(c) || PQflush(c) != 0) {
      // This entry has already left the queue, so no later take() would drop the unconfirmed name.
      if (owed.kind == Owed::kPrepare) conn_->prepared_.erase(owed.sql);
      throw conn_->errorOf(nullptr);
    }
  }
  PgResult res(PQgetResult(c));
  // A statement's results end with a null one; a sync's is alone.
  if (owed.kind != Owed::kSync)
    while (PgResult rest{PQgetResult(c)}) {
    }
  // A statement whose preparing failed or was skipped has no name on the server.
  if (owed.kind == Owed::kPrepare && !succeeded(res)) conn_->prepared_.erase(owed.sql);
  return res;
}

DbError PgPipeline::failure(const PgResult& res) const {
  if (res && PQresultStatus(res.get()) == PGRES_PIPELINE_ABORTED)
    return DbError(err::kPostgres, "the statement was skipped after an earlier one of its batch failed [SQLSTATE 25P02]",
                   "25P02");
  return resultError(res.get(), conn_->handle(), {});
}

PgResult PgPipeline::next() {
  if (statements_ == 0) throw errorFor(err::kNoCurrentRow);
  for (;;) {
    // take() removes the front entry, so its kind is read first.
    const bool statement = owed_.front().kind == Owed::kStatement;
    PgResult res = take();
    if (!succeeded(res)) throw failure(res);
    if (statement) return res;
  }
}

void PgPipeline::end() {
  PGconn* c = conn_->handle();
  if (!PQpipelineSync(c)) throw conn_->errorOf(nullptr);
  owed_.push_back({Owed::kSync, {}});
  // A sync makes the server flush its answers, so take() needs no flush request.
  unsent_ = false;
  while (statements_ > 0) next();
  const PgResult sync = take();
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) throw failure(sync);
  if (!PQexitPipelineMode(c)) throw conn_->errorOf(nullptr);
  conn_ = nullptr;
}

}  // namespace qb
