/*
 * Compares a table as it stands in the target database with what its plan would have made, and
 * returns each difference as a sentence; an empty list means none was found. The state there is
 * read from information_schema, while the planned state is taken from the plan and the texts the
 * script builders make of it, and both are brought to one spelling before they are compared. The
 * comparison starts from the plan, so a column, index, check or key that only the target has is
 * not reported. Columns, indexes and checks go through definitionDifferences, foreign keys through
 * foreignKeyDifferences, and neither changes the target.
 */
#include "engine/verify_definitions.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "convert/expression.h"
#include "convert/index_script.h"
#include "convert/names.h"
#include "convert/table_script.h"

namespace qb {

namespace {

using Row = std::vector<std::optional<std::string>>;

// The cast matters: tolower is undefined for a negative value, which a plain char holds for bytes
// above 127 where char is signed.
std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// MySQL compares column, index and constraint names without case.
std::string nameKey(const std::string& name) { return lowerCase(name); }

// Types whose display width comparableType drops: int(11) and int hold the same values.
constexpr const char* kIntegers[] = {"tinyint", "smallint", "mediumint", "int", "bigint"};
// Whole phrases, because a search for "generated" alone would also hit the "default_generated" of
// an ordinary column with an expression default.
constexpr const char* kGenerated[] = {"stored generated", "virtual generated", "persistent generated"};

// A column as information_schema.COLUMNS tells it; type stays as the server spells it until
// definitionDifferences passes it through comparableType.
struct ThereColumn {
  std::string type;  // COLUMN_TYPE
  bool nullable = false;
  bool hasDefault = false;
  std::string collation;
  std::string extra;  // lower case: "auto_increment", "stored generated", ...
};

// What the plan's column line says beside the type: where it collates otherwise than the table,
// whether it has a default, whether it is generated.
struct PlannedColumn {
  std::string name;
  // Already through comparableType, so it can be set against the type there once that has gone
  // through it too.
  std::string type;       // comparable
  std::string collation;  // "" where the column holds no text
  bool autoIncrement = false;
  // For a generated column hasDefault stays false, and definitionDifferences compares neither its
  // default nor its nullability.
  bool generated = false;
  bool nullable = false;
  bool hasDefault = false;
};

// The word after " COLLATE ", up to the next space or the end of the text: "varchar(10) COLLATE
// utf8mb4_bin NOT NULL" gives "utf8mb4_bin". Empty where the text names no collation.
std::string collationIn(std::string_view text) {
  const size_t at = text.find(" COLLATE ");
  if (at == std::string_view::npos) return {};
  // 9 is the length of " COLLATE " with both its spaces.
  const size_t from = at + 9;
  return std::string(text.substr(from, text.find(' ', from) - from));
}

// Reads the column's facts partly from the plan and partly back out of the line columnDefinition
// writes, so a change to the order or spacing of that line must be followed here. The index i
// counts the source's columns, and the plan's types and names run parallel to them; at() throws
// where they do not.
PlannedColumn plannedColumn(const TablePlan& plan, size_t i) {
  const MyType& type = plan.design.columnTypes.at(i);
  PlannedColumn c;
  c.name = plan.names.columns.at(i);
  c.autoIncrement = type.autoIncrement;
  // The type is taken as text without the two counter flags, since the counter is compared on its
  // own through autoIncrement.
  MyType plain = type;
  plain.autoIncrement = false;
  plain.counterKey = false;
  const std::string typeText = plain.text();
  c.type = comparableType(typeText);
  c.generated = i < plan.carried.generated.size() && plan.carried.generated[i].has_value();
  c.nullable = (plan.source.columns.at(i).field.attributes & adFldIsNullable) != 0;
  // The line as the script writes it: name, type, its attributes (an SRID, a collation), NULL or
  // NOT NULL, the default, the comment.
  const std::string line = columnDefinition(plan.source, plan.names, plan.design, i, &plan.carried, false);
  // Skips the quoted name, one space and the type, here with its counter flags, as the line
  // carries them. For "`a` int NULL" that is 3 + 1 + 3 = 7, which leaves " NULL". The min keeps
  // the subtraction on the next line from wrapping when the line is shorter than that.
  const size_t restAt = std::min(line.size(), quoted(c.name).size() + 1 + type.text().size());
  const std::string_view rest(line.data() + restAt, line.size() - restAt);
  const std::string_view marker = c.nullable ? " NULL" : " NOT NULL ";
  // For a generated column the marker is not looked for, so no default is read and the whole rest
  // is searched for a collation below.
  const size_t markerAt = c.generated ? std::string_view::npos : rest.find(marker);
  if (markerAt != std::string_view::npos) {
    const std::string_view after = rest.substr(markerAt + marker.size());
    // DEFAULT NULL counts as no default, as columnsThere counts it on the other side.
    c.hasDefault = after.starts_with(" DEFAULT ") && !after.starts_with(" DEFAULT NULL");
  }
  // The collation is looked for in the type first, then in the attributes before the NULL marker,
  // and last taken from the table. Stopping at the marker keeps words inside a default or a
  // comment from passing for a collation.
  if (type.isCharacter() || type.base == MyBase::Enum) {
    // Past an ENUM's labels, which may hold any text.
    const size_t labelsEnd = typeText.rfind('\'');
    std::string collation = collationIn(std::string_view(typeText).substr(labelsEnd == std::string::npos ? 0 : labelsEnd));
    if (collation.empty()) collation = collationIn(rest.substr(0, markerAt));
    c.collation = collation.empty() ? plan.design.collation : collation;
  }
  return c;
}

// The table's columns by lower-case name, each with the name as the server spells it. An empty map
// is how the caller learns that the table is not there.
std::map<std::string, std::pair<std::string, ThereColumn>> columnsThere(MyConnection& target, const std::string& table) {
  std::map<std::string, std::pair<std::string, ThereColumn>> out;
  MyResult res = target.query(
      "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COLLATION_NAME, EXTRA FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " + mysqlString(table));
  Row row;
  while (res.next(row)) {
    if (row.size() != 6 || !row[0]) continue;
    ThereColumn c;
    c.type = row[1].value_or("");
    c.nullable = row[2] && *row[2] == "YES";
    // MariaDB says NULL as the text "NULL" where a column has no default.
    c.hasDefault = row[3] && *row[3] != "NULL";
    // NULL, here "", for a column that holds no text.
    c.collation = row[4].value_or("");
    c.extra = lowerAscii(row[5].value_or(""));
    out[nameKey(*row[0])] = {*row[0], std::move(c)};
  }
  return out;
}

struct Index {
  std::string name;
  bool unique = false;
  // Compared as text, so column order, prefix lengths and DESC all count.
  std::string columns;  // "`a`, `b`(10)", as the index script writes them
  bool expression = false;  // its columns are not compared
  bool spatial = false;
};

// STATISTICS has a row for each part of an index. The first row of an index makes its entry and
// the later ones append to columns, which is right only because the query orders by SEQ_IN_INDEX:
// parts a and b with a prefix of 10 become "`a`, `b`(10)".
std::map<std::string, Index> indexesThere(MyConnection& target, const std::string& table) {
  std::map<std::string, Index> out;
  MyResult res = target.query(
      "SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME, SUB_PART, COLLATION, INDEX_TYPE FROM information_schema.STATISTICS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " + mysqlString(table) + " ORDER BY INDEX_NAME, SEQ_IN_INDEX");
  Row row;
  while (res.next(row)) {
    if (row.size() != 6 || !row[0]) continue;
    Index& index = out[nameKey(*row[0])];
    index.name = *row[0];
    index.unique = row[1] && *row[1] == "0";
    index.spatial = row[5] && *row[5] == "SPATIAL";
    // COLUMN_NAME is NULL where the part is an expression.
    std::string part = row[2] ? quoted(*row[2]) : "(expression)";
    // MariaDB gives a SPATIAL index's part a length of its own (32), which no statement asked for.
    if (row[3] && !index.spatial) part += "(" + *row[3] + ")";
    // D marks a descending part.
    if (row[4] && *row[4] == "D") part += " DESC";
    index.columns += (index.columns.empty() ? "" : ", ") + part;
  }
  return out;
}

// The indexes the plan's scripts make: the primary key and the counter's key with the table, the
// others with the index script.
std::vector<Index> plannedIndexes(const TablePlan& plan, bool indexes) {
  // Without `indexes` only the keys made with the table are expected, so a table whose other
  // indexes were never asked for shows no difference for them.
  std::vector<Index> out;
  const SourceTable& table = plan.source;
  if (table.primaryKey) {
    std::vector<std::string> columns;
    for (const KeyColumn& c : table.primaryKey->columns) columns.push_back(quoted(plan.names.columns.at(c.position)));
    // PRIMARY is the name the server gives every primary key, whatever the source called it.
    out.push_back({"PRIMARY", true, join(columns), false});
  }
  if (plan.design.counterIndex) {
    const size_t n = *plan.design.counterIndex;
    out.push_back({indexName(plan.names, table.indexes.at(n)), true, indexColumnList(plan.names, plan.design, table, n), false});
  }
  if (!indexes) return out;
  for (const IndexStatement& s : indexStatements(table, plan.names, plan.design, &plan.carried)) {
    // An empty clause marks an index over an expression, which has a statement of its own. Its
    // columns are left empty and the expression flag set, so its presence, uniqueness and kind are
    // compared but not what it covers.
    if (s.clause.empty()) {
      // "CREATE [UNIQUE ]INDEX `name` ON ..." or "ALTER TABLE ... ADD [UNIQUE ]INDEX `name` (...)".
      const std::string key = "UNIQUE INDEX " + quoted(s.name) + " ";
      out.push_back({s.name, s.statement.starts_with("CREATE " + key) || s.statement.find(" ADD " + key) != std::string::npos,
                     {}, true});
      continue;
    }
    // "[UNIQUE ]INDEX `name` (columns)"
    const std::string head = quoted(s.name) + " (";
    // Takes what stands between the parenthesis after the name and the closing one at the end:
    // "UNIQUE INDEX `k` (`a`, `b`(10))" gives "`a`, `b`(10)". The last character is dropped, not
    // the first ")" sought, because a prefix length has a parenthesis too.
    const size_t at = s.clause.find(head);
    const std::string columns = at == std::string::npos ? std::string() : s.clause.substr(at + head.size());
    out.push_back({s.name, s.clause.starts_with("UNIQUE "), columns.substr(0, columns.empty() ? 0 : columns.size() - 1), false,
                   s.clause.starts_with("SPATIAL ")});
  }
  return out;
}

std::string indexKind(const Index& index) {
  if (index.name == "PRIMARY") return "primary key";
  return (index.unique ? "unique key " : "index ") + quoted(index.name);
}

// Names only: a check that is there under its name passes, whatever its expression says.
std::set<std::string> checksThere(MyConnection& target, const std::string& table) {
  std::set<std::string> out;
  MyResult res = target.query(
      "SELECT CONSTRAINT_NAME FROM information_schema.TABLE_CONSTRAINTS WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = " + mysqlString(table) + " AND CONSTRAINT_TYPE = 'CHECK'");
  Row row;
  while (res.next(row))
    if (!row.empty() && row[0]) out.insert(nameKey(*row[0]));
  return out;
}

}  // namespace

// Brings a type to a form in which the plan's spelling and the server's can be equal. "INT(11)
// UNSIGNED" splits into "int", "(11)" and " unsigned"; the width is dropped and "int unsigned"
// comes out. "varchar(20) COLLATE utf8mb4_bin" becomes "varchar(20)", its collation being compared
// apart.
std::string comparableType(const std::string& type) {
  // The type's word, its sizes or labels, then the words after them.
  const size_t open = type.find('(');
  // With neither a parenthesis nor a space both are npos: the whole text is the word, and the tail
  // stays empty.
  const size_t wordEnd = std::min(open, type.find(' '));
  std::string word = lowerAscii(type.substr(0, wordEnd));
  if (word == "integer") word = "int";
  std::string sizes;
  size_t tailAt = wordEnd;
  // Only a parenthesis right behind the word opens sizes or labels; a later one belongs to the
  // tail.
  if (open != std::string::npos && open == wordEnd) {
    // An ENUM's labels end at the last quote; sizes at the first ")".
    const size_t lastQuote = type.rfind('\'');
    // In "enum('a)','b')" the search starts at the quote after b, so the ")" inside the first
    // label does not end the list. Without a closing parenthesis the rest of the text counts as
    // sizes. Labels keep their case here, so 'A' and 'a' differ.
    const size_t close = type.find(')', lastQuote == std::string::npos || lastQuote < open ? open : lastQuote);
    sizes = type.substr(open, close == std::string::npos ? std::string::npos : close - open + 1);
    tailAt = close == std::string::npos ? type.size() : close + 1;
  }
  const std::string tail = tailAt < type.size() ? lowerAscii(type.substr(tailAt)) : std::string();
  // bigint(20) and bigint become equal, while tinyint(1) keeps its width and so differs from
  // tinyint.
  if (std::find(std::begin(kIntegers), std::end(kIntegers), word) != std::end(kIntegers) &&
      !(word == "tinyint" && sizes == "(1)"))
    sizes.clear();
  std::string out = word + sizes;
  // Of the words after the sizes only unsigned is kept; the others do not take part in the
  // comparison of types.
  if (tail.find("unsigned") != std::string::npos) out += " unsigned";
  return out;
}

std::vector<std::string> definitionDifferences(MyConnection& target, const TablePlan& plan, bool indexes) {
  std::vector<std::string> out;
  const std::string& table = plan.names.table;
  const auto columns = columnsThere(target, table);
  // A missing table is the only difference told, instead of one more for each of its columns and
  // keys.
  if (columns.empty()) return {"table " + quoted(table) + " missing"};
  for (size_t i = 0; i < plan.source.columns.size(); ++i) {
    const PlannedColumn planned = plannedColumn(plan, i);
    const std::string name = "column " + quoted(planned.name);
    const auto it = columns.find(nameKey(planned.name));
    if (it == columns.end()) {
      out.push_back(name + " missing");
      // There is nothing further to compare for a column that is not there.
      continue;
    }
    const ThereColumn& there = it->second.second;
    const std::string thereType = comparableType(there.type);
    // MariaDB's JSON is LONGTEXT by another name.
    const bool jsonAsText = planned.type == "json" && thereType == "longtext" && !target.jsonDocuments();
    if (thereType != planned.type && !jsonAsText)
      out.push_back(name + " is " + thereType + ", where the plan made " + planned.type);
    if (planned.autoIncrement != (there.extra.find("auto_increment") != std::string::npos))
      out.push_back(name + (planned.autoIncrement ? " takes no values from the counter" : " takes values from a counter") +
                    ", where the plan made it " + (planned.autoIncrement ? "auto_increment" : "a plain column"));
    // MySQL 8 says DEFAULT_GENERATED of an expression default.
    const bool generatedThere = std::any_of(std::begin(kGenerated), std::end(kGenerated), [&](const char* word) {
      return there.extra.find(word) != std::string::npos;
    });
    if (planned.generated != generatedThere)
      out.push_back(name + (planned.generated ? " is not generated, where the plan made it a stored generated column"
                                              : " is generated, where the plan made it a plain column"));
    // MySQL makes a counter column NOT NULL and allows it no default whatever its line says, and
    // plannedColumn reads no default for a generated one, so these two facts are compared for
    // plain columns only.
    if (!planned.generated && !planned.autoIncrement) {
      if (planned.nullable != there.nullable)
        out.push_back(name + (there.nullable ? " takes NULL, where the plan made it NOT NULL"
                                             : " is NOT NULL, where the plan let it take NULL"));
      if (planned.hasDefault != there.hasDefault)
        out.push_back(name + (planned.hasDefault ? " has no default, where the plan gave it one"
                                                 : " has a default the plan did not give it"));
    }
    // An empty planned collation means the column holds no text. JSON kept as LONGTEXT has a
    // collation the plan never chose, so it is passed over.
    if (!planned.collation.empty() && !jsonAsText && there.collation != planned.collation)
      out.push_back(name + " collates " + (there.collation.empty() ? "nothing" : there.collation) +
                    ", where the plan made " + planned.collation);
  }

  const auto there = indexesThere(target, table);
  for (const Index& planned : plannedIndexes(plan, indexes)) {
    const auto it = there.find(nameKey(planned.name));
    if (it == there.end()) {
      out.push_back(indexKind(planned) + " missing");
      continue;
    }
    const Index& found = it->second;
    if (planned.spatial != found.spatial)
      out.push_back(indexKind(planned) + (planned.spatial ? " is not SPATIAL" : " is SPATIAL, where the plan made a btree"));
    if (planned.unique != found.unique)
      out.push_back(indexKind(planned) + (planned.unique ? " is not unique" : " is unique, where the plan made it plain"));
    // Folding case on both sides fits column names, which MySQL compares without it.
    if (!planned.expression && lowerCase(planned.columns) != lowerCase(found.columns))
      out.push_back(indexKind(planned) + " covers (" + found.columns + "), where the plan made (" + planned.columns + ")");
  }

  const std::set<std::string> checks = checksThere(target, table);
  for (const CarriedCheck& check : plan.carried.checks)
    if (!checks.count(nameKey(check.name))) out.push_back("check " + quoted(check.name) + " missing");
  return out;
}

namespace {

// A foreign key as the target holds it. The two column lists run parallel, in key order, and the
// rules have already been through rule().
struct ThereKey {
  std::string name;
  std::vector<std::string> columns, referencedColumns;
  std::string referencedTable, onDelete, onUpdate;
};

// InnoDB checks NO ACTION at once, as RESTRICT: the two are one rule, and MariaDB says RESTRICT for
// a key that names neither.
std::string rule(const std::string& text) { return text == "RESTRICT" ? "NO ACTION" : text; }

std::string referenceText(const std::string& table, const std::vector<std::string>& columns) {
  std::vector<std::string> quotedColumns;
  for (const std::string& c : columns) quotedColumns.push_back(quoted(c));
  return quoted(table) + " (" + join(quotedColumns) + ")";
}

std::string columnsText(const std::vector<std::string>& columns) {
  std::vector<std::string> quotedColumns;
  for (const std::string& c : columns) quotedColumns.push_back(quoted(c));
  return "(" + join(quotedColumns) + ")";
}

// Order counts: (a, b) and (b, a) are different lists. The sizes are compared first so that b[i]
// stays in range.
bool sameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (nameKey(a[i]) != nameKey(b[i])) return false;
  return true;
}

// The key's own name, or it with the suffix a clash in the database gave it.
bool namedFor(const std::string& there, const std::string& planned) {
  const std::string t = nameKey(there), p = nameKey(planned);
  if (t == p) return true;
  // For a planned "fk_a", "fk_a_12" matches and "fk_a_b" does not. A bare "fk_a_" is turned away
  // here, since all_of over no characters would be true.
  if (!t.starts_with(p + "_") || t.size() == p.size() + 1) return false;
  return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(p.size() + 1), t.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Takes the statements of one table's foreign keys. Each is paired with a key in the target first
// and compared after; with no statements nothing is queried.
std::vector<std::string> foreignKeyDifferences(MyConnection& target, const std::string& table,
                                               const std::vector<ForeignKeyStatement>& keys) {
  std::vector<std::string> out;
  if (keys.empty()) return out;
  const bool folds = target.settings().foldsTableNames;
  // Table names follow the server's setting, unlike column and constraint names, which are
  // compared without case everywhere.
  const auto tableKey = [&](const std::string& name) { return folds ? lowerCase(name) : name; };
  std::set<std::string> tables;
  {
    MyResult res = target.query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
    Row row;
    while (res.next(row))
      if (!row.empty() && row[0]) tables.insert(tableKey(*row[0]));
  }
  std::vector<ThereKey> there;
  {
    // KEY_COLUMN_USAGE lists primary and unique keys too, which the test on REFERENCED_TABLE_NAME
    // leaves out; the join adds the delete and update rules.
    MyResult res = target.query(
        "SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME, r.DELETE_RULE, "
        "r.UPDATE_RULE FROM information_schema.KEY_COLUMN_USAGE k JOIN information_schema.REFERENTIAL_CONSTRAINTS r "
        "ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME "
        "AND r.TABLE_NAME = k.TABLE_NAME WHERE k.TABLE_SCHEMA = DATABASE() AND k.TABLE_NAME = " + mysqlString(table) +
        " AND k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY k.CONSTRAINT_NAME, k.ORDINAL_POSITION");
    Row row;
    while (res.next(row)) {
      if (row.size() != 6 || !row[0] || !row[1] || !row[2] || !row[3]) continue;
      // A change of name starts a new key. The ORDER BY keeps the rows of a key together and its
      // columns in order, so comparing with the last entry is enough.
      if (there.empty() || there.back().name != *row[0])
        there.push_back({*row[0], {}, {}, *row[2], rule(row[4].value_or("")), rule(row[5].value_or(""))});
      there.back().columns.push_back(*row[1]);
      there.back().referencedColumns.push_back(*row[3]);
    }
  }
  // A key in the target answers for one planned key at most; otherwise two planned keys could both
  // be matched by the same one.
  std::vector<bool> taken(there.size(), false);
  for (const ForeignKeyStatement& key : keys) {
    // A key to a table that the target does not have is skipped, not reported as missing.
    if (!tables.count(tableKey(key.referencedTable))) continue;
    const std::string name = "foreign key " + quoted(key.name);
    // By its name; a suffixed name only where the columns say it is this key.
    size_t found = there.size();
    // There.size() stands for "not found" and also ends the loop at the first match. The pass by
    // suffix runs only when this one finds nothing, so an exact name wins over a suffixed one.
    for (size_t i = 0; i < there.size() && found == there.size(); ++i)
      if (!taken[i] && nameKey(there[i].name) == nameKey(key.name)) found = i;
    for (size_t i = 0; i < there.size() && found == there.size(); ++i)
      if (!taken[i] && namedFor(there[i].name, key.name) && sameNames(there[i].columns, key.columns)) found = i;
    if (found == there.size()) {
      out.push_back(name + " missing");
      continue;
    }
    taken[found] = true;
    const ThereKey& t = there[found];
    // Can differ only for a key matched by its exact name, as the match by suffix already asked
    // for the same columns.
    if (!sameNames(t.columns, key.columns))
      out.push_back(name + " covers " + columnsText(t.columns) + ", where the plan made " + columnsText(key.columns));
    if (tableKey(t.referencedTable) != tableKey(key.referencedTable) || !sameNames(t.referencedColumns, key.referencedColumns))
      out.push_back(name + " references " + referenceText(t.referencedTable, t.referencedColumns) + ", where the plan made " +
                    referenceText(key.referencedTable, key.referencedColumns));
    // The rule there was normalised when it was read, so only the planned one is here: a planned
    // RESTRICT and a NO ACTION in the target are no difference.
    if (t.onDelete != rule(key.onDelete))
      out.push_back(name + " is ON DELETE " + t.onDelete + ", where the plan made ON DELETE " + key.onDelete);
    if (t.onUpdate != rule(key.onUpdate))
      out.push_back(name + " is ON UPDATE " + t.onUpdate + ", where the plan made ON UPDATE " + key.onUpdate);
  }
  return out;
}

}  // namespace qb
