#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/pg.h"
#include "db/pg_replication.h"

namespace qb::follow {

// What the live move keeps on the source: its publication and its replication slot. Throw DbError.

using SourceName = std::pair<std::string, std::string>;  // schema, table

// "schema"."table", quoted for the source.
std::string sourceTableText(const SourceName& table);
// Whether the source still has the table.
bool tableExists(PgConnection& source, const SourceName& table);

// Publishes the tables (schema, name), replacing a publication of that name.
void makePublication(PgConnection& source, const std::string& publication,
                     const std::vector<std::pair<std::string, std::string>>& tables);
void dropPublication(PgConnection& source, const std::string& publication);
bool slotExists(PgConnection& source, const std::string& slot);
bool publicationExists(PgConnection& source, const std::string& publication);
// The session streaming from a slot, as pg_stat_activity shows it.
struct SlotHolder {
  int walsenderPid = 0;
  std::string application;  // its application_name: a follow's names its process
  std::string client;       // address and port, or "local"
  std::string state;
  double seconds = 0;  // since the session began
  // "quillbridge-cli follow (pid 4242), walsender pid 977 from 10.0.0.7:51234, streaming for 12 min"
  std::string text() const;
};
// Nothing when no session holds the slot (or there is no such slot).
std::optional<SlotHolder> slotHolder(PgConnection& source, const std::string& slot);
// The application_name a follow's stream gives itself: the process it runs in.
std::string followApplicationName();

// Waits out the moment a slot stays busy after its walsender's connection closes.
void dropSlot(PgConnection& source, const std::string& slot);
// The WAL the slot keeps on the source; nothing when there is no such slot.
std::optional<int64_t> retainedWal(PgConnection& source, const std::string& slot);
// How far the slot's consumer said it had kept the changes; nothing when there is no such slot.
std::optional<Lsn> confirmedFlush(PgConnection& source, const std::string& slot);
// The source's insert position: a commit made without waiting for its flush (synchronous_commit
// off) lies past pg_current_wal_lsn(), the write position.
Lsn currentInsertLsn(PgConnection& source);

}  // namespace qb::follow
