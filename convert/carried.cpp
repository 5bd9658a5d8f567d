#include "convert/carried.h"

#include <algorithm>

#include "convert/expression.h"
#include "convert/index_script.h"

namespace qb {

namespace {

// MySQL's limits, in characters (MariaDB's are the same).
constexpr size_t kTableCommentChars = 2048, kColumnCommentChars = 1024;
// A text expression of a key part is indexed by this many characters at most.
constexpr int kExpressionKeyChars = 255;

ExpressionScope scopeOf(const SourceTable& table, const DestinationNames& names, const TableDesign& design) {
  ExpressionScope scope;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SourceColumn& c = table.columns[i];
    const MyType& type = design.columnTypes.at(i);
    const bool isEnum = !c.enumType.empty() && type.base == MyBase::Enum;
    scope.columns.push_back({c.field.name, names.columns.at(i), sortOf(c.type.category, type, isEnum), type.autoIncrement});
    // A cast of a label to its enum stays the label, also where the enum went as text.
    if (!c.enumType.empty() &&
        std::find(scope.enumTypes.begin(), scope.enumTypes.end(), c.enumType) == scope.enumTypes.end())
      scope.enumTypes.push_back(c.enumType);
  }
  return scope;
}

// MySQL 8 refuses a CHECK on a column a foreign key changes by its action (3823).
bool changedByForeignKey(const SourceTable& table, size_t position) {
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
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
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
  if (!change.empty()) out.changedComments.push_back({"", change});
  for (const SourceColumn& c : table.columns) {
    change.clear();
    out.columnComments.push_back(fittedComment(c.comment, kColumnCommentChars, change));
    if (!change.empty()) out.changedComments.push_back({c.field.name, change});
  }
}

void carryChecks(const SourceTable& table, const DestinationNames& names, const Destination& destination,
                 ExpressionScope& scope, CarriedDefinitions& out) {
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
    if (left.reason.empty()) out.checks.push_back({fitIdentifier(name), t.mysql});
    else out.leftBehind.push_back(std::move(left));
  };
  for (const SourceCheck& check : table.checks) carry(check, names.table + "_" + check.name, "check");
  for (size_t i = 0; i < table.columns.size(); ++i) {
    scope.value = i;
    for (const SourceCheck& check : table.columns[i].domainChecks)
      carry(check, names.table + "_" + names.columns[i] + "_" + check.name, "domain check on " + table.columns[i].field.name);
  }
  scope.value.reset();
}

// MySQL 8 refuses a foreign key whose CASCADE or SET NULL changes a base column of a stored
// generated column (3104), as it refuses such a check.
void carryGenerated(const SourceTable& table, const Destination& destination, const ExpressionScope& scope,
                    CarriedDefinitions& out) {
  for (const SourceColumn& c : table.columns) {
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

// The MySQL type a MariaDB virtual column holds an expression's values in; none where no type fits.
std::optional<MyType> virtualType(const TranslatedExpression& t, const TableDesign& design) {
  switch (t.sort) {
    case ValueSort::Integer: return MyType::of(MyBase::BigInt);
    case ValueSort::Decimal: return MyType::decimal(65, 30);
    case ValueSort::Float: return MyType::of(MyBase::Double);
    case ValueSort::Boolean: return MyType::boolean();
    case ValueSort::Date: return MyType::of(MyBase::Date);
    case ValueSort::Time: return MyType::of(MyBase::Time, 6);
    case ValueSort::DateTime: return MyType::of(MyBase::DateTime, 6);
    case ValueSort::Text: {
      int64_t longest = 0;
      for (size_t c : t.columns) {
        const MyType& type = design.columnTypes.at(c);
        if (!type.isBounded()) return MyType::of(MyBase::LongText);
        longest = std::max(longest, type.length);
      }
      return MyType::of(MyBase::VarChar, std::max<int64_t>(longest, 1));
    }
    default: return std::nullopt;
  }
}

// An expression index: on MySQL 8 key parts of their own, double parentheses; on MariaDB a virtual
// column per expression, indexed. A text expression over an unbounded column is indexed by its first
// characters, which a unique index cannot be.
void carryExpressionIndexes(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                            const Destination& destination, const ExpressionScope& scope, CarriedDefinitions& out) {
  for (const ExpressionIndex& index : table.expressionIndexes) {
    LeftBehind left{"index", table.schema, table.name, index.name, index.definition, {}};
    const bool unique = index.unique && index.predicate.empty();
    const std::string name = quoted(fitIdentifier(names.table + "_" + index.name + "_ndx"));
    std::string parts, added;
    std::vector<std::pair<std::string, std::string>> columns;
    if (index.method != "btree") left.reason = "MySQL has no " + index.method + " index";
    for (size_t k = 0; k < index.parts.size() && left.reason.empty(); ++k) {
      const ExpressionIndex::Part& part = index.parts[k];
      if (!parts.empty()) parts += ", ";
      if (part.position) {
        parts += quoted(names.columns.at(*part.position));
        continue;
      }
      const TranslatedExpression t = translateExpression(part.expression, scope);
      const std::optional<MyType> type = t.ok() ? virtualType(t, design) : std::nullopt;
      if (!t.ok()) left.reason = t.why;
      else if (!type) left.reason = "MySQL indexes no expression of this kind";
      else if (type->isTextOrBlob() && unique)
        left.reason = "a unique index of a text expression over an unbounded column: MySQL would index its first " +
                      std::to_string(kExpressionKeyChars) + " characters only";
      if (!left.reason.empty()) break;
      const std::string prefix = type->isTextOrBlob() ? "(" + std::to_string(kExpressionKeyChars) + ")" : "";
      if (destination.dialect == Dialect::MySql8) {
        // MySQL 8 indexes no TEXT result: the expression is cast to the characters it indexes.
        parts += type->isTextOrBlob() ? "(CAST(" + t.mysql + " AS CHAR" + prefix + "))" : "(" + t.mysql + ")";
      } else {
        const std::string column = fitIdentifier(index.name + "_" + std::to_string(k + 1));
        added += "ADD COLUMN " + quoted(column) + " " + type->text() + " AS (" + t.mysql + ") VIRTUAL, ";
        parts += quoted(column) + prefix;
        columns.emplace_back(index.name, column);
      }
    }
    if (!left.reason.empty()) {
      out.leftBehind.push_back(std::move(left));
      continue;
    }
    std::string statement;
    if (!index.predicate.empty())
      statement += "-- " + name + ": PostgreSQL indexes only WHERE " + index.predicate + "; MySQL has no partial index\r\n";
    const std::string key = std::string(unique ? "UNIQUE " : "") + "INDEX " + name;
    if (added.empty()) statement += "CREATE " + key + " ON " + quoted(names.table) + " (" + parts + ");";
    else statement += "ALTER TABLE " + quoted(names.table) + " " + added + "ADD " + key + " (" + parts + ");";
    out.expressionIndexes.push_back(std::move(statement));
    out.virtualColumns.insert(out.virtualColumns.end(), columns.begin(), columns.end());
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

constexpr AttachedReason kSchemaReasons[] = {
    {"view", "views are not created: its query is listed for you to write in MySQL"},
    {"materialized view", "MySQL has no materialized views"},
    {"function", "PostgreSQL code, which MySQL cannot run"},
    {"procedure", "PostgreSQL code, which MySQL cannot run"},
    {"sequence", "no column owns it: MySQL has a sequence only as a table's counter"},
};

}  // namespace

std::string checkExpression(const std::string& definition) {
  std::string text = definition;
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
  carryExpressionIndexes(table, names, design, destination, scope, out);
  for (const AttachedObject& object : table.attached)
    for (const AttachedReason& r : kAttachedReasons)
      if (object.kind == r.kind) out.leftBehind.push_back({object.kind, table.schema, table.name, object.name, object.definition, r.reason});
  return out;
}

LeftBehind leftBehindOf(const SchemaObject& object) {
  LeftBehind out{object.kind, object.schema, "", object.name, object.definition, "MySQL has no such object"};
  for (const AttachedReason& r : kSchemaReasons)
    if (object.kind == r.kind) out.reason = r.reason;
  return out;
}

std::string leftBehindComment(const LeftBehind& item) {
  std::string out = "-- not converted: " + item.kind + " \"" + item.name + "\"";
  if (!item.table.empty()) out += " of \"" + item.table + "\"";
  out += ": " + item.reason + "\r\n";
  std::string definition = item.definition;
  while (!definition.empty() && (definition.back() == '\n' || definition.back() == '\r')) definition.pop_back();
  std::string line;
  for (size_t i = 0; i <= definition.size(); ++i) {
    if (i == definition.size() || definition[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out += "--   " + line + "\r\n";
      line.clear();
    } else {
      line += definition[i];
    }
  }
  return out;
}

}  // namespace qb
