/*
 * Checks whether a PostgreSQL publication can carry the changes a follow needs, and words each
 * obstacle together with a statement that cures it. publicationRefusal joins two levels of check
 * into one message: first the publication as a whole, then table by table. An empty list or
 * nullopt means that nothing stands in the way. publicationMismatch is separate: it compares the
 * name given on a resumed run with the saved state and asks the server nothing.
 */
#include "follow/publication_check.h"

namespace qb::follow {

namespace {

// pg_publication's publish flags, in the order the query reads them.
constexpr const char* kActions[] = {"insert", "update", "delete", "truncate"};

// The server's row filters and column lists came with PostgreSQL 15.
constexpr int kFiltersSince = 150000;

// The two parts are quoted separately, so a dot inside a name stays part of that name.
std::string qualified(const std::string& schema, const std::string& name) {
  return pgQuoteIdent(schema) + "." + pgQuoteIdent(name);
}

}  // namespace

std::vector<std::string> publicationFaults(PgConnection& source, const std::string& publication) {
  const PgResult r = source.execParams(
      "SELECT pubinsert, pubupdate, pubdelete, pubtruncate FROM pg_publication WHERE pubname = $1", {publication});
  const std::string name = pgQuoteIdent(publication);
  // Without a row there are no flags to read, so this has to return before the loop below.
  if (r.rows() == 0) return {"there is no publication " + name + " on the source (CREATE PUBLICATION " + name +
                             " FOR TABLE ...; or leave out --publication and the follow makes its own)"};
  std::string missing;
  // Column i of the row belongs to kActions[i], and PostgreSQL writes a true boolean as the text
  // t. A publication of inserts and updates alone gives "delete, truncate".
  for (int i = 0; i < 4; ++i)
    if (r.value(0, i) != "t") missing += (missing.empty() ? "" : ", ") + std::string(kActions[i]);
  if (missing.empty()) return {};
  return {"the publication " + name + " does not publish " + missing +
          ", so the destination would miss those changes (ALTER PUBLICATION " + name +
          " SET (publish = 'insert, update, delete, truncate');)"};
}

std::vector<std::string> publishedTableFaults(PgConnection& source, const std::string& publication,
                                              const std::string& schema, const std::string& name) {
  // Older servers lack these catalogue columns. The query then selects NULL, NULL, false in their
  // place, so columns 3 to 5 keep their positions and the tests below find neither filter nor
  // list.
  const bool filters = PQserverVersion(source.handle()) >= kFiltersSince;
  // The view resolves FOR ALL TABLES, FOR TABLES IN SCHEMA and partitions as the stream will send
  // them: under publish_via_partition_root a partition's changes come as its root's.
  const PgResult r = source.execParams(
      std::string("SELECT p.pubviaroot, c.relkind, t.tablename IS NOT NULL, ") +
          (filters ? "t.rowfilter, array_to_string(t.attnames, ', '), "
                     "EXISTS (SELECT 1 FROM pg_publication_rel pr WHERE pr.prpubid = p.oid AND pr.prattrs IS NOT NULL "
                     "AND (pr.prrelid = c.oid OR pr.prrelid IN (SELECT relid FROM pg_partition_ancestors(c.oid)))) "
                   : "NULL, NULL, false ") +
          "FROM pg_publication p "
          "JOIN pg_namespace n ON n.nspname = $2 JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = $3 "
          "LEFT JOIN pg_publication_tables t ON t.pubname = p.pubname AND t.schemaname = $2 AND t.tablename = $3 "
          "WHERE p.pubname = $1",
      {publication, schema, name});
  // No row means that the publication or the table is not there. A missing publication is for
  // publicationFaults to report.
  if (r.rows() == 0) return {};
  const std::string pub = pgQuoteIdent(publication), table = qualified(schema, name);
  if (r.value(0, 2) != "t") {
    // Relkind p is a partitioned table. Without publish_via_partition_root the view lists its
    // partitions and not the table itself, so this is tested before the advice to add the table.
    if (r.value(0, 1) == "p" && r.value(0, 0) != "t")
      return {"the publication " + pub + " sends the changes of this table's partitions under their own names (ALTER "
              "PUBLICATION " + pub + " SET (publish_via_partition_root = true);)"};
    return {"the publication " + pub + " leaves this table out, so its changes would not be followed (ALTER "
            "PUBLICATION " + pub + " ADD TABLE " + table + ";)"};
  }
  std::vector<std::string> out;
  if (!r.isNull(0, 3))
    out.push_back("the publication " + pub + " sends only the rows where " + std::string(r.value(0, 3)) +
                  " (a row filter): a row updated out of it would be deleted on the destination (ALTER PUBLICATION " +
                  pub + " SET TABLE " + table + "; drops the filter)");
  // The EXISTS decides, not attnames, because the view fills attnames with the table's columns
  // even when no list was given. Ancestors are searched too, since a partition can be published
  // through the entry of its root.
  if (r.value(0, 5) == "t")
    out.push_back("the publication " + pub + " sends only the columns " + std::string(r.value(0, 4)) +
                  " (a column list): the others would keep the values of the copy (ALTER PUBLICATION " + pub +
                  " SET TABLE " + table + "; drops the list)");
  return out;
}

std::optional<std::string> publicationRefusal(PgConnection& source, const std::string& publication,
                                              const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string text;
  for (const std::string& fault : publicationFaults(source, publication)) text += "\n  " + fault;
  // The tables are looked at once the publication itself has passed; otherwise its own faults are
  // the whole answer.
  if (text.empty())
    for (const auto& [schema, name] : tables)
      for (const std::string& fault : publishedTableFaults(source, publication, schema, name))
        text += "\n  " + qualified(schema, name) + ": " + fault;
  if (text.empty()) return std::nullopt;
  return "--publication " + publication + " cannot carry every change of the followed tables:" + text;
}

std::optional<std::string> publicationMismatch(const std::string& given, const FollowState& state) {
  // Giving no name, or the saved one again, goes on as before. With "a" saved, giving "b" is
  // refused.
  if (given.empty() || given == state.publication) return std::nullopt;
  const std::string earlier = state.ownPublication ? "the publication it made, " + state.publication
                                                   : "--publication " + state.publication;
  return "--publication " + given + ": the follow with the slot " + state.slot + " was started with " + earlier +
         ", and its position holds for that one only: run again without --publication to go on with it";
}

}  // namespace qb::follow
