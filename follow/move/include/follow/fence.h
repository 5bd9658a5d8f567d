#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/pg.h"
#include "db/pg_replication.h"

namespace qb::follow {

// The cut-over's fence: triggers of ours on the followed source tables that refuse every INSERT,
// UPDATE, DELETE and TRUNCATE with an error naming the move and how to lift it. Found again by
// their names, made from the slot's, so that lifting needs nothing but the slot.

// The name of the fence's triggers for a slot ("quillbridge_fence_" and the slot, shortened with
// a hash of it where the name would pass 63 bytes); the TRUNCATE trigger's name adds "_t".
std::string fenceTriggerName(const std::string& slot);
// The body of the fence's trigger function (quillbridge_fence).
std::string fenceFunctionBody();

// Creates the fence on the tables (schema, name) in one transaction that first takes each table in
// SHARE ROW EXCLUSIVE mode: it waits for the transactions already writing to them, and every write
// after its commit is refused. Tried again while writers hold the tables, for up to a minute: each
// attempt waits at most a second for the locks (the application's writes queue behind it that
// long at most) and the next one comes after a pause in which they go on. While it waits,
// `waiting` is told every few seconds what holds the tables (pid, application, state, age). `lift`
// says how to lift it, in the error's hint. The trigger function goes in the first of the tables'
// schemas the login may create in. Throws DbError naming what held them (then no table is fenced).
void raiseFence(PgConnection& source, const std::string& slot, const std::vector<std::pair<std::string, std::string>>& tables,
                const std::string& lift, const std::function<void(const std::string&)>& waiting = {});

// The sessions holding locks on the tables that a write's or the fence's lock waits for, each
// "pid 4242 (psql, idle in transaction, for 45 s) holds RowExclusiveLock on public.item"; empty
// when none does. Throws DbError.
std::vector<std::string> lockHolders(PgConnection& source, const std::vector<std::pair<std::string, std::string>>& tables);

// The source's insert position once the fence is up: what the cut-over applies up to. Flushed
// before it returns (a transaction committed with synchronous_commit on), so that the stream, which
// reads only flushed WAL, reaches it without waiting for the WAL writer. Throws DbError.
Lsn fencedPosition(PgConnection& source);

// Whether a trigger of the slot's fence is on some table. Throws DbError.
bool fenceRaised(PgConnection& source, const std::string& slot);

// Drops the slot's fence triggers wherever they are, and the trigger function once no fence uses
// it. Returns the tables ("schema.name") that were fenced. Throws DbError.
std::vector<std::string> liftFence(PgConnection& source, const std::string& slot);

}  // namespace qb::follow
