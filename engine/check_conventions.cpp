/*
 * Reports where text and other values behave differently at the destination although they are
 * copied unchanged or nearly so. One check compares the sort order of the two databases, one reads
 * collation, JSON and renaming effects off the plan alone, and one queries the source for rows
 * that a unique key would treat as equal under the destination's collation. The last two share the
 * folding description, so their wording agrees.
 */
#include "engine/check_conventions.h"

#include <algorithm>
#include <string_view>

#include "db/pg_types.h"
#include "engine/planning.h"

namespace qb {

namespace {

using Folding = CollationFolding;

// Folding of case and trailing blanks gives "case, trailing blanks"; no folding gives an empty
// text.
std::string foldingText(const Folding& f) {
  std::string text;
  const auto add = [&](bool on, const char* what) {
    if (on) text += (text.empty() ? "" : ", ") + std::string(what);
  };
  add(f.cases, "case");
  add(f.accents, "accents");
  add(f.blanks, "trailing blanks");
  return text;
}

// The source's text of a column as the collation compares it.
std::string folded(const std::string& column, const Folding& f, bool utf8) {
  // Each step wraps the previous one, so blanks go first, then case, then accents: 'É ' becomes
  // 'É', 'é', 'e' plus U+0301, and finally 'e'. normalize works only in a UTF8 database, so
  // elsewhere accents are left as they are.
  std::string v = column + "::text";
  if (f.blanks) v = "rtrim(" + v + ", ' ')";
  if (f.cases) v = "lower(" + v + ")";
  // Combining marks of the canonical decomposition: é is e and U+0301.
  if (f.accents && utf8) v = "regexp_replace(normalize(" + v + ", NFD), '[\\u0300-\\u036f]', '', 'g')";
  return v;
}

// Byte order of UTF-8 is code-point order: the C collation's and that of MySQL's binary ones.
bool codePointOrder(std::string_view pgCollation) {
  return pgCollation == "C" || pgCollation == "POSIX" || pgCollation.starts_with("C.") || pgCollation == "ucs_basic";
}

}  // namespace

std::optional<Finding> orderingFinding(PgConnection& cnnSource, const Destination& destination) {
  // From PostgreSQL 15 a database may take its collation from ICU.
  constexpr int kIcuDatabases = 150000;
  // Servers before 15 have no datlocprovider column and would reject a query naming it, so the
  // version chooses the text sent. PQserverVersion reports 15.4 as 150004.
  const PgResult res = cnnSource.exec(PQserverVersion(cnnSource.handle()) >= kIcuDatabases
                                          ? "SELECT CASE WHEN datlocprovider = 'i' THEN daticulocale ELSE datcollate END "
                                            "FROM pg_database WHERE datname = current_database()"
                                          : "SELECT datcollate FROM pg_database WHERE datname = current_database()");
  const std::string source = res.optValue(0, 0).value_or("");
  const std::string target = destination.tableCollation();
  // Only a mix of code-point and linguistic order is reported. C against a _bin collation passes,
  // and so do two linguistic collations even if they differ in detail; en_US.UTF-8 against
  // utf8mb4_bin gives a finding.
  if (source.empty() || codePointOrder(source) == target.ends_with("_bin")) return std::nullopt;
  Finding f{"",
            "text orders otherwise than on the source: its database collates by " + source + ", the destination's tables by " +
                target + " (ORDER BY, comparisons and ranges of text)",
            std::nullopt, {}};
  f.severity = Severity::Changes;
  return f;
}

std::vector<Finding> conventionFindings(const TablePlan& plan, const CheckTarget& target) {
  std::vector<Finding> out;
  const auto change = [&](const std::string& column, const std::string& reason) {
    Finding f{column, reason, std::nullopt, {}};
    f.severity = Severity::Changes;
    out.push_back(std::move(f));
  };
  for (size_t i = 0; i < plan.source.columns.size(); ++i) {
    const std::string& name = plan.source.columns[i].field.name;
    const PgTypeRule& rule = plan.design.columnRules.at(i);
    // Checked before the createsTables test, so it is reported for existing tables too.
    if (rule.form == CanonicalForm::Json && plan.destination.dialect == Dialect::MySql8)
      change(name, "json stored as MySQL 8's JSON, which orders keys, drops duplicate keys and keeps numbers as doubles");
  }
  if (!target.createsTables) return out;
  const Folding f = foldingOf(plan.design.collation);
  if (f.any())
    change("", "text compares under " + plan.design.collation + ", which does not tell apart values differing in " +
                   foldingText(f));
  // A renamed column is filed under its source name, as the other findings are; any other renamed
  // object leaves the column empty.
  for (const RenamedObject& r : plan.names.renamed)
    if (r.kind != "index" || target.writesIndexes)
      change(r.kind == "column" ? r.sourceName : "", r.kind + " \"" + r.sourceName + "\" becomes " + quoted(r.name) + ": " + r.reason);
  return out;
}

std::vector<Finding> collationFindings(PgConnection& cnnSource, const TablePlan& plan, const CheckTarget& target) {
  std::vector<Finding> out;
  const Folding tableFolding = foldingOf(plan.design.collation);
  // A column of its own collation (citext's, say) folds by that one, whatever the table's.
  const auto collationOf = [&](size_t position) -> const std::string& {
    const std::string& own = plan.design.columnTypes.at(position).collation;
    return own.empty() ? plan.design.collation : own;
  };
  const bool anyOwn = std::any_of(plan.design.columnTypes.begin(), plan.design.columnTypes.end(),
                                  [](const MyType& t) { return !t.collation.empty(); });
  // Without created tables the plan's collation is not the one in force, and without copied rows
  // there is nothing to collide. A column with its own collation is enough to go on; whether it
  // folds anything is decided per key below.
  if (!target.createsTables || !target.copiesRows || (!tableFolding.any() && !anyOwn)) return out;
  const SourceTable& table = plan.source;
  const char* encoding = PQparameterStatus(cnnSource.handle(), "server_encoding");
  const bool utf8 = encoding && std::string_view(encoding) == "UTF8";

  struct Key {
    std::string name;
    // Points into the plan's own column lists, which outlive this call, so nothing is copied.
    const std::vector<KeyColumn>* columns;
  };
  std::vector<Key> keys;
  if (table.primaryKey) keys.push_back({table.primaryKey->name, &table.primaryKey->columns});
  // The primary key was added above. A partial index is left out because its uniqueness covers
  // only the rows matching its predicate, while the query below groups the whole table.
  for (const SourceIndex& index : table.indexes)
    if (index.unique && !index.primary && index.predicate.empty()) keys.push_back({index.name, &index.columns});

  for (const Key& key : keys) {
    std::string groups, shown, label, collation;
    Folding f;
    for (const KeyColumn& c : *key.columns) {
      const std::string column = pgQuoteIdent(table.columns.at(c.position).field.name);
      const MyType& type = plan.design.columnTypes.at(c.position);
      const Folding own = foldingOf(collationOf(c.position));
      const bool text = type.isCharacter() && !type.ascii && own.any();
      // The message takes its collation and folding from the first folding column of the key;
      // later ones are still grouped by their own.
      if (text && collation.empty()) {
        collation = collationOf(c.position);
        f = own;
      }
      // Columns that do not fold stay in the grouping unchanged: a key on (tenant, name) groups by
      // tenant and the folded name, so equal names of different tenants do not collide.
      groups += (groups.empty() ? "" : ", ") + (text ? folded(column, own, utf8) : column);
      shown += (shown.empty() ? "" : ", ") + column;
      label += (label.empty() ? "" : ", ") + c.name;
    }
    // With no folding column the grouping would add nothing to the source's own key, so the query
    // is spared.
    if (collation.empty()) continue;
    // The least in byte order, whatever the database's collation.
    const std::string example = key.columns->size() == 1 ? "min(" + shown + "::text COLLATE \"C\")"
                                                         : "min(ROW(" + shown + ")::text COLLATE \"C\")";
    // The inner query gives one row per colliding group, the outer one their number, total rows
    // and an example. With case folding, Ann, ann, Bob, bob and BOB make 2 groups of 5 rows with
    // the example Ann.
    const PgResult res = cnnSource.exec("SELECT count(*), sum(n), min(e COLLATE \"C\") FROM (SELECT count(*) AS n, " + example +
                                        " AS e FROM " + table.ownRows() + " GROUP BY " + groups +
                                        " HAVING count(*) > 1) AS d");
    // Must come before the sum is read, which is NULL when no group collides.
    if (res.optValue(0, 0).value_or("0") == "0") continue;
    const int64_t rows = std::stoll(res.optValue(0, 1).value_or("0"));
    out.push_back({label,
                   "unique key \"" + key.name + "\": values equal under " + collation + " (differing in " +
                       foldingText(f) + " only) in " + res.optValue(0, 0).value_or("0") +
                       " groups of rows, which the destination's key refuses",
                   rows, (key.columns->size() == 1 ? label : "(" + label + ")") + " = " + res.optValue(0, 2).value_or("NULL")});
  }
  return out;
}

}  // namespace qb
