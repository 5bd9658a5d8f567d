/*
 * Works out which privileges a run lacks and words a GRANT statement naming them. One function
 * derives the needed privileges from the run's settings, another compares such a list with what
 * the destination grants the session's account, and a third asks PostgreSQL which source tables
 * its role cannot read. The checks query server catalogs and change nothing.
 */
#include "engine/account_rights.h"

#include <algorithm>
#include <optional>
#include <set>

#include "db/identifier.h"

namespace qb {

namespace {

// An information_schema grantee as the server writes the session's account: 'user'@'host'.
constexpr const char* kGrantee =
    "CONCAT('''', LEFT(CURRENT_USER(), LENGTH(CURRENT_USER()) - LENGTH(SUBSTRING_INDEX(CURRENT_USER(), '@', -1)) - 1), "
    "'''@''', SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')";

std::string pgLiteral(const std::string& text) { return quoteIdentifier(text, '\''); }

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

// A dry run wins over verifyOnly and needs nothing. Drop mode with data and verify yields CREATE,
// DROP, INSERT, SELECT.
std::vector<std::string> rightsNeeded(const RunSettings& s) {
  if (s.dryRun) return {};
  if (s.verifyOnly) return {"SELECT"};
  std::vector<std::string> rights;
  if (s.mode == Mode::Create || s.mode == Mode::Drop) rights.push_back("CREATE");
  if (s.mode == Mode::Drop) rights.push_back("DROP");
  if (s.data) rights.push_back("INSERT");
  if (s.mode == Mode::Empty) rights.push_back("DELETE");
  if (s.mode == Mode::AddColumns) rights.push_back("ALTER");
  if (s.verify) rights.push_back("SELECT");
  return rights;
}

// An empty result means that nothing is missing or that it could not be told, as when the session
// has no current database.
MissingRights missingTargetRights(MyConnection& target, const std::vector<std::string>& needed) {
  MissingRights out;
  if (needed.empty()) return out;
  std::vector<std::optional<std::string>> row;
  MyResult who = target.query(std::string("SELECT ") + kGrantee + ", CURRENT_ROLE(), DATABASE()");
  if (!who.next(row) || row.size() != 3 || !row[0] || !row[2]) return out;
  const std::string grantee = *row[0], database = *row[2];
  // Privileges held through an active role are listed under the role, not this account, so
  // comparing would report them as missing. NULL and NONE both mean that no role is active.
  if (row[1] && *row[1] != "NONE") return out;
  std::set<std::string> held;
  // Database grants may hold wildcards, so the stored name is the LIKE pattern: a grant on `app%`
  // covers app_test.
  MyResult grants = target.query(
      std::string("SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = ") + kGrantee +
      " UNION SELECT PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES WHERE GRANTEE = " + kGrantee +
      " AND DATABASE() LIKE TABLE_SCHEMA UNION SELECT PRIVILEGE_TYPE FROM information_schema.TABLE_PRIVILEGES WHERE "
      "GRANTEE = " + kGrantee + " AND TABLE_SCHEMA = DATABASE()");
  while (grants.next(row))
    if (!row.empty() && row[0]) held.insert(*row[0]);
  for (const std::string& right : needed)
    if (!held.count(right)) out.rights.push_back(right);
  if (!out.rights.empty())
    out.grant = "GRANT " + joined(out.rights) + " ON " + quoteIdentifier(database, '`') + ".* TO " + grantee;
  return out;
}

// A name that to_regclass cannot resolve becomes NULL and drops out of the join, so a nonexistent
// table is not reported here. SELECT on a single column counts as readable.
UnreadableTables unreadableSourceTables(PgConnection& source, const std::vector<TableRef>& tables) {
  UnreadableTables out;
  if (tables.empty()) return out;
  std::string list;
  for (const TableRef& t : tables) list += (list.empty() ? "" : ", ") + pgLiteral(t.sqlName());
  const PgResult res = source.exec(
      "SELECT n, quote_ident(current_user) FROM unnest(ARRAY[" + list + "]::text[]) WITH ORDINALITY AS r(n, i) "
      "JOIN pg_class c ON c.oid = to_regclass(n) WHERE NOT has_schema_privilege(c.relnamespace, 'USAGE') "
      "OR NOT has_any_column_privilege(c.oid, 'SELECT') ORDER BY i");
  std::string role;
  for (int i = 0; i < res.rows(); ++i) {
    out.tables.emplace_back(res.value(i, 0));
    role = std::string(res.value(i, 1));
  }
  if (!out.tables.empty()) out.grant = "GRANT SELECT ON TABLE " + joined(out.tables) + " TO " + role;
  return out;
}

}  // namespace qb
