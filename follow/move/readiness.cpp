/*
 * Asks both servers whether a follow can run and returns what stands in the way as findings that
 * name a remedy. The server checks cover the source's settings, the login's rights and how durable
 * the destination's commits are; the table check looks at one planned table and its columns. An
 * empty publication name means that the follow makes its own, which takes other rights than using
 * an existing one. With a name given, the findings of the publication checks are added.
 */
#include "follow/readiness.h"

#include "follow/publication_check.h"

namespace qb::follow {

namespace {

// The empty first field stands where the column findings below put a column's name: this one is
// about the server or the table as a whole.
Finding finding(std::string reason) { return {"", std::move(reason), std::nullopt, {}}; }

}  // namespace

std::vector<Finding> serverReadiness(PgConnection& source, const std::string& publication) {
  // A SELECT without FROM gives exactly one row, so the columns are read below without a test of
  // rows().
  const PgResult r = source.execParams(
      "SELECT current_setting('wal_level'), "
      "current_setting('max_replication_slots')::int - (SELECT count(*) FROM pg_replication_slots), "
      "current_setting('max_wal_senders')::int - (SELECT count(*) FROM pg_stat_replication), "
      "(SELECT rolreplication OR rolsuper FROM pg_roles WHERE rolname = current_user), "
      "has_database_privilege(current_database(), 'CREATE'), "
      "current_user, current_database()",
      {});
  // Quoted as identifiers, ready to stand in the ALTER ROLE and GRANT statements of the messages.
  const std::string user = pgQuoteIdent(r.value(0, 5)), database = pgQuoteIdent(r.value(0, 6));
  std::vector<Finding> out;
  if (r.value(0, 0) != "logical")
    out.push_back(finding("wal_level is " + std::string(r.value(0, 0)) +
                          ": the follow needs logical (ALTER SYSTEM SET wal_level = logical; then restart the server)"));
  // The value is the setting less the slots that exist, idle ones included: a limit of 10 with 10
  // slots there gives 0, and the finding is made.
  if (std::stoll(std::string(r.value(0, 1))) < 1)
    out.push_back(finding("no replication slot is free (raise max_replication_slots and restart the server, or drop "
                          "an unused slot with pg_drop_replication_slot)"));
  if (std::stoll(std::string(r.value(0, 2))) < 1)
    out.push_back(finding("no WAL sender is free (raise max_wal_senders and restart the server)"));
  if (r.value(0, 3) != "t")
    out.push_back(finding("the login may not replicate (ALTER ROLE " + user + " REPLICATION;)"));
  // The CREATE right is needed for making a publication, so it is not asked for when an existing
  // one was named.
  if (publication.empty() && r.value(0, 4) != "t")
    out.push_back(finding("the login may not make the follow's publication (GRANT CREATE ON DATABASE " + database +
                          " TO " + user + "; or name an existing one with --publication)"));
  if (!publication.empty())
    for (std::string& fault : publicationFaults(source, publication)) out.push_back(finding(std::move(fault)));
  return out;
}

std::vector<Finding> destinationReadiness(MyConnection& target) {
  MyResult res = target.query("SELECT @@GLOBAL.innodb_flush_log_at_trx_commit");
  std::vector<std::optional<std::string>> row;
  std::vector<Finding> out;
  // A missing row or a NULL gives no finding; values other than 1 do not flush the log at each
  // commit.
  if (res.next(row) && row[0] && *row[0] != "1") {
    Finding f = finding("innodb_flush_log_at_trx_commit is " + *row[0] +
                        ": a crash of the destination can lose commits the follow was told are kept, and the follow "
                        "then refuses to go on until the tables are copied again (SET GLOBAL "
                        "innodb_flush_log_at_trx_commit = 1;)");
    // Marked as Changes because the setting puts commits at risk in a crash, and does not itself
    // stop the follow.
    f.severity = Severity::Changes;
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Finding> tableReadiness(PgConnection& source, const TablePlan& plan, const std::string& publication) {
  const bool ownPublication = publication.empty();
  const SourceTable& table = plan.source;
  const PgResult r = source.execParams(
      "SELECT c.relreplident, "
      "pg_has_role(c.relowner, 'USAGE') OR (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) "
      "FROM pg_class c WHERE c.oid = $1::oid",
      {std::to_string(table.oid)});
  std::vector<Finding> out;
  // The oid no longer names a table, so there is nothing to judge.
  if (r.rows() == 0) return out;
  const std::string name = table.qualifiedName();
  // relreplident is d for the default (the primary key), n for nothing, f for the full row and i
  // for an index. An empty value is taken as d.
  const char identity = r.value(0, 0).empty() ? 'd' : r.value(0, 0)[0];
  // With f, i, or d and a primary key, the server sends old values by which a changed row can be
  // found. The other cases are reported.
  if (identity == 'n' || (identity == 'd' && !table.primaryKey))
    out.push_back(finding("the source sends no key for this table's UPDATEs and DELETEs (no primary key, REPLICA "
                          "IDENTITY " + std::string(identity == 'n' ? "NOTHING" : "DEFAULT") +
                          "), so the follow cannot apply them: ALTER TABLE " + name + " REPLICA IDENTITY FULL; (or "
                          "add a primary key)"));
  for (size_t i = 0; i < table.columns.size(); ++i) {
    // The flags run parallel to the columns, and a column past their end counts as not carried.
    const bool carried = i < plan.carried.generated.size() && plan.carried.generated[i];
    if (table.columns[i].generated && !carried)
      out.push_back({table.columns[i].field.name,
                     "a generated column the destination holds as a plain one: the stream does not send it, so rows "
                     "changed while following keep the value of the copy",
                     std::nullopt,
                     {}});
  }
  for (const SourceColumn& c : table.columns)
    if (c.type.largeObject)
      out.push_back({c.field.name,
                     "holds large objects, whose bytes the change stream does not carry: a row written while "
                     "following stops the follow",
                     std::nullopt,
                     {}});
  // Being a member of the owning role is enough, and a superuser passes without it.
  if (ownPublication && r.value(0, 1) != "t")
    out.push_back(finding("the login does not own the table, which the follow's publication needs (ALTER TABLE " +
                          name + " OWNER TO the login; or name an existing publication with --publication)"));
  if (!ownPublication)
    for (std::string& fault : publishedTableFaults(source, publication, table.schema, table.name))
      out.push_back(finding(std::move(fault)));
  return out;
}

}  // namespace qb::follow
