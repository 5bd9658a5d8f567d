/*
 * Runs the catalogue queries and statements a move needs on the source PostgreSQL: whether its
 * slot, publication and tables exist, how far the slot has got, who holds it, and how slot and
 * publication are made away with. The functions share no state beyond the connection passed in. An
 * answer the server may not have comes back as an empty optional, while a failing statement
 * surfaces as DbError.
 */
#include "follow/source_side.h"

#include <chrono>
#include <thread>

#include <unistd.h>

#include "db/error.h"

namespace qb::follow {

// Bytes of WAL between the slot's restart_lsn and the current write position. Empty both when
// there is no such slot and when the slot has reserved no WAL yet, where restart_lsn is null.
std::optional<int64_t> retainedWal(PgConnection& source, const std::string& slot) {
  const PgResult r = source.execParams(
      "SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), restart_lsn)::bigint FROM pg_replication_slots "
      "WHERE slot_name = $1",
      {slot});
  if (r.rows() == 0 || r.isNull(0, 0)) return std::nullopt;
  return std::stoll(std::string(r.value(0, 0)));
}

std::string sourceTableText(const SourceName& table) { return pgQuoteIdent(table.first) + "." + pgQuoteIdent(table.second); }

// to_regclass gives null for an unknown name where a cast to regclass would raise an error.
// Quoting the name first keeps its case. A view of that name counts too.
bool tableExists(PgConnection& source, const SourceName& table) {
  return source.execParams("SELECT to_regclass($1) IS NOT NULL", {sourceTableText(table)}).value(0, 0) == "t";
}

std::string SlotHolder::text() const {
  const long long whole = static_cast<long long>(seconds);
  // Integer division drops the rest: 7384 seconds read "2 h 3 min", 125 read "2 min", 59 read "59
  // s".
  const std::string age = whole >= 3600 ? std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min"
                          : whole >= 60 ? std::to_string(whole / 60) + " min"
                                        : std::to_string(whole) + " s";
  return (application.empty() ? std::string("a session") : application) + ", walsender pid " +
         std::to_string(walsenderPid) + " from " + client + ", " + (state.empty() ? "connected" : state) + " for " + age;
}

std::optional<SlotHolder> slotHolder(PgConnection& source, const std::string& slot) {
  // The left join keeps the row when no activity entry matches the pid, so a held slot is still
  // reported. A Unix-socket client has a null address, which makes the whole address text null and
  // hence "local".
  const PgResult r = source.execParams(
      "SELECT s.active_pid, coalesce(a.application_name, ''), "
      "coalesce(host(a.client_addr) || ':' || a.client_port, 'local'), coalesce(a.state, ''), "
      "coalesce(extract(epoch FROM now() - a.backend_start), 0)::float8 "
      "FROM pg_replication_slots s LEFT JOIN pg_stat_activity a ON a.pid = s.active_pid "
      "WHERE s.slot_name = $1 AND s.active_pid IS NOT NULL",
      {slot});
  if (r.rows() == 0) return std::nullopt;
  return SlotHolder{std::stoi(std::string(r.value(0, 0))), std::string(r.value(0, 1)), std::string(r.value(0, 2)),
                    std::string(r.value(0, 3)), std::stod(std::string(r.value(0, 4)))};
}

std::string followApplicationName() { return "quillbridge-cli follow (pid " + std::to_string(::getpid()) + ")"; }

bool slotExists(PgConnection& source, const std::string& slot) {
  return source.execParams("SELECT 1 FROM pg_replication_slots WHERE slot_name = $1", {slot}).rows() > 0;
}

bool publicationExists(PgConnection& source, const std::string& publication) {
  return source.execParams("SELECT 1 FROM pg_publication WHERE pubname = $1", {publication}).rows() > 0;
}

void dropSlot(PgConnection& source, const std::string& slot) {
  for (int attempt = 0;; ++attempt) {
    try {
      // Selecting from the slot's own row makes a missing slot no error: no row, no call.
      source.execParams("SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots WHERE slot_name = $1",
                        {slot});
      return;
    } catch (const DbError& e) {
      // 55006 is object_in_use: a walsender still holds the slot. It is tried 51 times with 100 ms
      // between, about five seconds, before the error goes to the caller.
      if (e.sqlstate() != "55006" || attempt == 50) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Looked up first: DROP ... IF EXISTS would have the server print a notice on our standard error.
void dropPublication(PgConnection& source, const std::string& publication) {
  if (publicationExists(source, publication))
    source.exec("DROP PUBLICATION " + pgQuoteIdent(publication));
}

void makePublication(PgConnection& source, const std::string& publication,
                     const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string list;
  for (const auto& [schema, name] : tables) list += (list.empty() ? "" : ", ") + pgQuoteIdent(schema) + "." + pgQuoteIdent(name);
  // CREATE PUBLICATION fails on an existing name, and an old publication could list other tables.
  dropPublication(source, publication);
  source.exec("CREATE PUBLICATION " + pgQuoteIdent(publication) + " FOR TABLE " + list +
              " WITH (publish_via_partition_root = true)");
}

std::optional<Lsn> confirmedFlush(PgConnection& source, const std::string& slot) {
  const PgResult r =
      source.execParams("SELECT confirmed_flush_lsn FROM pg_replication_slots WHERE slot_name = $1", {slot});
  if (r.rows() == 0 || r.isNull(0, 0)) return std::nullopt;
  return parseLsn(r.value(0, 0));
}

Lsn currentInsertLsn(PgConnection& source) {
  const std::optional<Lsn> at = parseLsn(source.exec("SELECT pg_current_wal_insert_lsn()").value(0, 0));
  if (!at) throw DbError(err::kTypeMismatch, "the source reported a WAL position that cannot be read");
  return *at;
}

}  // namespace qb::follow
