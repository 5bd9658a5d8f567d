/*
 * Decides which of a PostgreSQL table's comments, checks, generated columns, defaults and indexes
 * can go to MySQL, and lists what stays behind with its definition and a reason. carryDefinitions
 * builds one expression scope from the table and its design, then runs the carry steps in turn,
 * all appending to the same result. The functions after it do the same for objects outside a table
 * and turn the lists into script comments and one-line counts.
 */
#include "convert/carried.h"

#include <algorithm>

#include "convert/defaults.h"
#include "convert/expression.h"
#include "convert/expression_indexes.h"
#include "convert/index_script.h"
#include "db/pg_types.h"

namespace qb {

namespace {

// MySQL's limits, in characters (MariaDB's are the same).
constexpr size_t kTableCommentChars = 2048, kColumnCommentChars = 1024;
// Scope columns are added in the order of table.columns, so a position that a translated
// expression reports can be used directly as an index into table.columns. The names and the design
// must hold an entry for each column: at() throws otherwise.
ExpressionScope scopeOf(const SourceTable& table, const DestinationNames& names, const TableDesign& design) {
  ExpressionScope scope;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SourceColumn& c = table.columns[i];
    const MyType& type = design.columnTypes.at(i);
    // An enum column counts as one only where the destination type is an enum too; one that went
    // as text is compared as text.
    const bool isEnum = !c.enumType.empty() && type.base == MyBase::Enum;
    const bool json = c.type.oid == pgtype::kJson || c.type.oid == pgtype::kJsonb;
    scope.columns.push_back({c.field.name, names.columns.at(i), json ? ValueSort::Json : sortOf(c.type.category, type, isEnum),
                             type.autoIncrement});
    // A cast of a label to its enum stays the label, also where the enum went as text.
    if (!c.enumType.empty() &&
        std::find(scope.enumTypes.begin(), scope.enumTypes.end(), c.enumType) == scope.enumTypes.end())
      scope.enumTypes.push_back(c.enumType);
  }
  return scope;
}

// MySQL 8 refuses a CHECK on a column a foreign key changes by its action (3823).
bool changedByForeignKey(const SourceTable& table, size_t position) {
  // The position is an index into table.columns. Only CASCADE and SET NULL, on delete or on
  // update, count as changing the column; a key with other actions is passed over.
  for (const ForeignKey& fk : table.foreignKeys) {
    const bool acts = fk.onDelete == ForeignKeyAction::Cascade || fk.onDelete == ForeignKeyAction::SetNull ||
                      fk.onUpdate == ForeignKeyAction::Cascade || fk.onUpdate == ForeignKeyAction::SetNull;
    if (!acts) continue;
    for (const KeyColumn& c : fk.columns)
      if (c.position == position) return true;
  }
  return false;
}

// The comment as MySQL holds it: characters past U+FFFF (which the server would store as '?') as
// '?', cut to the limit. Says what changed.
std::string fittedComment(const std::string& text, size_t limit, std::string& change) {
  std::string out;
  size_t chars = 0;
  bool replaced = false;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length of the UTF-8 sequence, so the text must be valid UTF-8.
    // Four bytes are exactly the characters past U+FFFF.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Tested before a further character is taken, so a text of exactly the limit is kept whole and
    // not reported: 1024 characters pass for a column, 1025 are cut to 1024. A cut text reports
    // only the cut, even if characters were replaced as well.
    if (chars == limit) {
      change = "its comment of more than " + std::to_string(limit) + " characters is cut to " + std::to_string(limit);
      return out;
    }
    if (length == 4) {
      out += '?';
      replaced = true;
    } else {
      out += text.substr(i, length);
    }
    ++chars;
    i += length;
  }
  if (replaced) change = "its comment holds characters past U+FFFF, which MySQL keeps as '?'";
  return out;
}

void carryComments(const SourceTable& table, CarriedDefinitions& out) {
  std::string change;
  out.tableComment = fittedComment(table.comment, kTableCommentChars, change);
  // The empty column name marks the table's own comment.
  if (!change.empty()) out.changedComments.push_back({"", change});
  for (const SourceColumn& c : table.columns) {
    // fittedComment writes the note only when it changes something, so without this the note of
    // one column would be repeated for the next.
    change.clear();
    // Every column gets an entry, also one without a comment, so the list lines up with
    // table.columns.
    out.columnComments.push_back(fittedComment(c.comment, kColumnCommentChars, change));
    if (!change.empty()) out.changedComments.push_back({c.field.name, change});
  }
}

void carryChecks(const SourceTable& table, const DestinationNames& names, const Destination& destination,
                 ExpressionScope& scope, CarriedDefinitions& out) {
  // Tries one check and either adds it to the checks or lists it as left behind. An empty reason
  // at the end means it can go. The tests run from the source's own state to MySQL 8's limits, and
  // the first that fails gives the reason; the foreign key test is reached only by a check that
  // translates to a truth value.
  const auto carry = [&](const SourceCheck& check, const std::string& name, const std::string& kind) {
    LeftBehind left{kind, table.schema, table.name, check.name, check.definition, {}};
    const TranslatedExpression t = translateExpression(checkExpression(check.definition), scope);
    if (!check.validated) left.reason = "NOT VALID in PostgreSQL: rows there may break it";
    else if (!t.ok()) left.reason = t.why;
    else if (t.sort != ValueSort::Boolean) left.reason = "its expression is no truth value";
    else if (destination.dialect == Dialect::MySql8)
      for (size_t c : t.columns)
        if (changedByForeignKey(table, c))
          left.reason = "MySQL 8 takes no check on " + table.columns[c].field.name +
                        ", which a foreign key's action changes";
    if (left.reason.empty()) out.checks.push_back({fitIdentifier(name), t.mysql, t.columns});
    else out.leftBehind.push_back(std::move(left));
  };
  for (const SourceCheck& check : table.checks) carry(check, names.check(check.name), "check");
  for (size_t i = 0; i < table.columns.size(); ++i) {
    // A domain's check speaks of VALUE rather than of a column, so the scope is told which column
    // VALUE stands for at the moment.
    scope.value = i;
    // The column is part of the name because one domain can serve several columns, and its check
    // is then written once for each. A check "positive" on column qty of table orders becomes
    // orders_qty_positive, before fitIdentifier.
    for (const SourceCheck& check : table.columns[i].domainChecks)
      carry(check, names.table + "_" + names.columns[i] + "_" + check.name, "domain check on " + table.columns[i].field.name);
  }
  // The same scope goes on to the generated columns and expression indexes, where VALUE stands for
  // nothing.
  scope.value.reset();
}

// MySQL 8 refuses a foreign key whose CASCADE or SET NULL changes a base column of a stored
// generated column (3104), as it refuses such a check.
void carryGenerated(const SourceTable& table, const Destination& destination, const ExpressionScope& scope,
                    CarriedDefinitions& out) {
  for (const SourceColumn& c : table.columns) {
    // The entry is added before the column is looked at, so the list lines up with table.columns.
    // It stays empty for a column that is not generated and for one whose expression is refused.
    std::optional<std::string>& generated = out.generated.emplace_back();
    if (!c.generated) continue;
    const TranslatedExpression t = translateExpression(*c.generated, scope);
    std::string why = t.why;
    if (t.ok() && destination.dialect == Dialect::MySql8)
      for (size_t used : t.columns)
        if (changedByForeignKey(table, used))
          why = "MySQL 8 computes no stored column from " + table.columns[used].field.name +
                ", which a foreign key's action changes";
    if (why.empty()) generated = t.mysql;
    else
      out.leftBehind.push_back({"generated column", table.schema, table.name, c.field.name,
                                "GENERATED ALWAYS AS (" + *c.generated + ") STORED",
                                why + "; the column is a plain one holding the copied values"});
  }
}

// A default the translation refuses is left off the column (which then has none) and listed, never
// sent half translated.
void carryDefaults(const SourceTable& table, const TableDesign& design, CarriedDefinitions& out) {
  // The translation is made here only for its reason; its text is dropped. A nextval default comes
  // back with neither text nor reason, so it is not listed here.
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SourceColumn& c = table.columns[i];
    if (!c.hasDefault || !c.defaultText || c.generated) continue;
    // The clock must match how the column's values are sent: for a DateTime column now() becomes
    // UTC_TIMESTAMP under Utc and CURRENT_TIMESTAMP under Local.
    const Clock clock = design.columnRules.at(i).sent == SentAs::AtUtc ? Clock::Utc : Clock::Local;
    const TranslatedDefault d = translateDefault(*c.defaultText, design.mappedTypes.at(i), clock);
    if (!d.why.empty())
      out.leftBehind.push_back({"default", table.schema, table.name, c.field.name, "DEFAULT " + *c.defaultText,
                                d.why + "; the column has no default"});
  }
}

// What MySQL has no form for, whatever it holds.
struct AttachedReason {
  const char* kind;
  const char* reason;
};

constexpr AttachedReason kAttachedReasons[] = {
    {"trigger", "its function is PostgreSQL code, which MySQL cannot run"},
    {"rule", "MySQL has no rules"},
};

// Looked up by the object's kind in leftBehindOf; a kind without a row keeps the general reason
// set there.
constexpr AttachedReason kSchemaReasons[] = {
    {"view", "views are not created: its query is listed for you to write in MySQL"},
    {"materialized view", "MySQL has no materialized views"},
    {"function", "PostgreSQL code, which MySQL cannot run"},
    {"procedure", "PostgreSQL code, which MySQL cannot run"},
    {"sequence", "no column owns it: MySQL has a sequence only as a table's counter"},
    {"extension", "its types, functions, views and tables are PostgreSQL's own: the columns of its types are "
                  "converted, the rest is not"},
    {"extension table", "the extension's own data, not the application's: not copied"},
};

// Kinds whose plural is not the kind and an "s".
constexpr std::pair<const char*, const char*> kPlurals[] = {{"index", "indexes"},
                                                             {"index method", "index methods"},
                                                             {"index option", "index options"}};

// Writes "1 index" but "2 indexes", and takes the plural for 0 too. The irregular plurals are
// matched against the whole kind, so a kind that merely ends in "index" gets a plain "s" unless it
// has a row.
std::string counted(size_t n, const std::string& kind) {
  std::string word = kind;
  if (n != 1) {
    word += "s";
    for (const auto& [one, many] : kPlurals)
      if (kind == one) word = many;
  }
  return std::to_string(n) + " " + word;
}

}  // namespace

std::string checkExpression(const std::string& definition) {
  std::string text = definition;
  // The order of the suffixes matters: PostgreSQL prints NOT VALID last, and NO INHERIT is at the
  // end only once that is gone. "CHECK ((qty > 0)) NO INHERIT NOT VALID" becomes "((qty > 0))";
  // the parentheses stay.
  for (const char* suffix : {" NOT VALID", " NO INHERIT"})
    if (text.size() > std::string(suffix).size() && text.ends_with(suffix)) text.resize(text.size() - std::string(suffix).size());
  if (text.starts_with("CHECK ")) text = text.substr(6);
  return text;
}

CarriedDefinitions carryDefinitions(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                                    const Destination& destination) {
  CarriedDefinitions out;
  ExpressionScope scope = scopeOf(table, names, design);
  carryComments(table, out);
  carryChecks(table, names, destination, scope, out);
  carryGenerated(table, destination, scope, out);
  carryDefaults(table, design, out);
  carryExpressionIndexes(table, names, design, destination, scope, out);
  // These are the positions of counters that did not get the table's one AUTO_INCREMENT. A counter
  // without a default text is an identity column, hence the definition written for it.
  for (size_t i : design.plainCounters) {
    const SourceColumn& c = table.columns.at(i);
    out.leftBehind.push_back({"counter", table.schema, table.name, c.field.name,
                              c.defaultText ? "DEFAULT " + *c.defaultText : "GENERATED AS IDENTITY",
                              "MySQL keeps one AUTO_INCREMENT column a table: the column is a plain integer holding "
                              "the copied values, and new rows get no number from it"});
  }
  for (const SourceIndex& index : table.indexes)
    if (const std::string why = spatialIndexLeftOut(index, table, design); !why.empty())
      out.leftBehind.push_back({"index", table.schema, table.name, index.name,
                                "USING gist (" + table.columns.at(index.columns[0].position).field.name + ")", why});
  // An attached object is listed only if its kind has a row in kAttachedReasons; others add
  // nothing here.
  for (const AttachedObject& object : table.attached)
    for (const AttachedReason& r : kAttachedReasons)
      if (object.kind == r.kind) out.leftBehind.push_back({object.kind, table.schema, table.name, object.name, object.definition, r.reason});
  return out;
}

LeftBehind leftBehindOf(const SchemaObject& object) {
  // The table stays empty, which makes leftBehindComment drop the "of" part.
  LeftBehind out{object.kind, object.schema, "", object.name, object.definition, "MySQL has no such object"};
  for (const AttachedReason& r : kSchemaReasons)
    if (object.kind == r.kind) out.reason = r.reason;
  // Set last so that it replaces the reason found by kind: for a sequence that several defaults
  // draw from, the clash of numbers matters more than the missing owner.
  if (!object.sharedBy.empty())
    out.reason = "the defaults of " + object.sharedBy +
                 " take their numbers from it: each destination table counts on its own, so their numbers can meet";
  return out;
}

std::string leftBehindComment(const LeftBehind& item) {
  std::string head = "not converted: " + item.kind + " \"" + item.name + "\"";
  if (!item.table.empty()) head += " of \"" + item.table + "\"";
  std::string out = "-- " + commentText(head + ": " + item.reason) + "\r\n";
  std::string definition = item.definition;
  while (!definition.empty() && (definition.back() == '\n' || definition.back() == '\r')) definition.pop_back();
  std::string line;
  // Runs one step past the end so that the last line, which has no line feed after it, is written
  // too; the size is tested first, so that position is never read. Each line gets its own comment
  // mark, since a bare second line would be run as part of the script. "a\r\nb" gives two comment
  // lines, a and b, and an empty definition gives one blank one.
  for (size_t i = 0; i <= definition.size(); ++i) {
    if (i == definition.size() || definition[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out += "--   " + commentText(line) + "\r\n";
      line.clear();
    } else {
      line += definition[i];
    }
  }
  return out;
}

std::string changeComments(const std::string& table, const std::vector<Change>& changes) {
  std::string out;
  for (const Change& c : changes)
    out += "-- " + commentText("changed: \"" + table + "\"" + (c.column.empty() ? "" : " (" + c.column + ")") + ": " + c.text) +
           "\r\n";
  return out;
}

std::string changeCount(const std::vector<Change>& changes) {
  if (changes.empty()) return "";
  // A list searched from the front rather than a map, so the kinds are named in the order they
  // first appear.
  std::vector<std::pair<std::string, size_t>> kinds;
  for (const Change& c : changes) {
    auto at = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == c.kind; });
    if (at == kinds.end()) kinds.emplace_back(c.kind, 1);
    else ++at->second;
  }
  std::string text = counted(changes.size(), "change") + ":";
  for (size_t i = 0; i < kinds.size(); ++i) text += (i ? ", " : " ") + counted(kinds[i].second, kinds[i].first);
  return text;
}

// Counts by kind in order of first appearance: a check, an index and another check give "3
// objects: 2 checks, 1 index". No items give an empty text, not a count of 0.
std::string leftBehindCount(const std::vector<LeftBehind>& items) {
  if (items.empty()) return "";
  std::vector<std::pair<std::string, size_t>> kinds;
  for (const LeftBehind& item : items) {
    auto at = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == item.kind; });
    if (at == kinds.end()) kinds.emplace_back(item.kind, 1);
    else ++at->second;
  }
  std::string text = counted(items.size(), "object") + ":";
  for (size_t i = 0; i < kinds.size(); ++i) text += (i ? ", " : " ") + counted(kinds[i].second, kinds[i].first);
  return text;
}

}  // namespace qb
