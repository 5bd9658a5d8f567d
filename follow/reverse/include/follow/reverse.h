#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "convert/conventions.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "follow/reconnect.h"
#include "follow/reverse_state.h"

namespace qb::follow {

class ReverseKeys;

struct ReverseFigures {
  uint64_t transactions = 0;  // destination transactions applied to the source
  uint64_t rows = 0;
  BinlogPosition applied;
};

// A schema change on the destination to a moved table: nothing of it is carried back.
class ReverseSchemaChange : public DbError {
 public:
  using DbError::DbError;
};

// Reads the destination's binary log from the state's applied position and applies each committed
// transaction that changes a moved table to the source, in commit order, the position moved in the
// same source transaction, until the observer asks to stop or, with `until`, everything up to it is
// applied. The source session passes the cut-over's fence; the application's do not. `target` is
// the door's session, whose server the log is read from on a session of its own (opened through
// `reopener`). Throws ReverseSchemaChange naming the statement, DbError.
// `conventions` are the copy's: they say which form each value was sent in. With `keys`, the rows
// applied are kept there by key.
ReverseFigures reverseStream(PgConnection& source, MyConnection& target, Reopener& reopener, ReverseState& state,
                             FollowObserver& observer, const Conventions& conventions,
                             const std::optional<BinlogPosition>& until = std::nullopt, ReverseKeys* keys = nullptr);

// reverseStream's reading held open between calls: each goes on from where the last left the log,
// so that a later call starts no new read of it (which MariaDB begins by reading the log file up to
// the position, longer the further in it is). After a failure it is of no further use.
class ReverseSession {
 public:
  ReverseSession(PgConnection& source, MyConnection& target, Reopener& reopener, ReverseState& state,
                 FollowObserver& observer, const Conventions& conventions, ReverseKeys* keys = nullptr);
  ~ReverseSession();
  ReverseSession(const ReverseSession&) = delete;
  ReverseSession& operator=(const ReverseSession&) = delete;
  // As reverseStream. Throws ReverseSchemaChange, DbError.
  ReverseFigures applyUntil(const std::optional<BinlogPosition>& until);

 private:
  struct Open;
  std::unique_ptr<Open> open_;
};

// Whether `a` is at or past `b` in the same server's log.
bool reached(const BinlogPosition& a, const BinlogPosition& b);

// Lets the session that applies the way back write through the fence of the slot's tables: the
// fence's function is made to pass a session that names the slot. Throws DbError.
void passFence(PgConnection& source, const std::string& slot, const std::vector<StateTable>& tables);

}  // namespace qb::follow
