#include "convert/expression_indexes.h"

#include <algorithm>

#include "convert/key_sizing.h"

namespace qb {

namespace {

// A text expression of a key part is indexed by this many characters at most.
constexpr int kExpressionKeyChars = 255;

// The MySQL type a MariaDB virtual column holds an expression's values in; none where no type fits.
std::optional<MyType> virtualType(const TranslatedExpression& t, const TableDesign& design) {
  switch (t.sort) {
    case ValueSort::Integer: return MyType::of(MyBase::BigInt);
    case ValueSort::Decimal: return MyType::widestDecimal();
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

// The bytes a key part takes whole, or none for a TEXT or BLOB part.
std::optional<int64_t> partBytes(const MyType& type) { return type.keyBytes(); }

}  // namespace

// An expression index: on MySQL 8 key parts of their own, double parentheses; on MariaDB a virtual
// column per expression, indexed. A text expression over an unbounded column is indexed by its first
// characters, which a unique index cannot be. The whole key, plain columns and expressions together,
// is fitted into InnoDB's key budget: a plain index indexes shorter prefixes, a unique one that does
// not fit stays behind.
void carryExpressionIndexes(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                            const Destination& destination, const ExpressionScope& scope, CarriedDefinitions& out) {
  for (const ExpressionIndex& index : table.expressionIndexes) {
    LeftBehind left{"index", table.schema, table.name, index.name, index.definition, {}};
    const bool unique = index.unique && index.predicate.empty();
    const std::string name = quoted(names.index(index.name));
    struct Planned {
      TranslatedExpression t;  // empty for a plain column
      MyType type;             // the column's, or the type that holds the expression's values
    };
    std::vector<Planned> planned;
    if (index.method != "btree") left.reason = "MySQL has no " + index.method + " index";
    for (size_t k = 0; k < index.parts.size() && left.reason.empty(); ++k) {
      const ExpressionIndex::Part& part = index.parts[k];
      if (part.position) {
        planned.push_back({{}, design.columnTypes.at(*part.position)});
        continue;
      }
      const TranslatedExpression t = translateExpression(part.expression, scope);
      const std::optional<MyType> type = t.ok() ? virtualType(t, design) : std::nullopt;
      if (!t.ok()) left.reason = t.why;
      else if (!type) left.reason = "MySQL indexes no expression of this kind";
      else if (type->isTextOrBlob() && unique)
        left.reason = "a unique index of a text expression over an unbounded column: MySQL would index its first " +
                      std::to_string(kExpressionKeyChars) + " characters only";
      else planned.push_back({t, *type});
    }
    // The whole key's share of the budget; a text expression over an unbounded column is offered as
    // its first characters at most.
    std::vector<KeyColumnType> keyColumns;
    KeyShape shape{KeyKind::Plain, {}};
    int64_t wholeBytes = 0;
    for (const Planned& p : planned) {
      shape.columns.push_back(keyColumns.size());
      const bool capped = !p.t.mysql.empty() && p.type.isTextOrBlob();
      keyColumns.push_back({capped ? MyType::of(MyBase::VarChar, kExpressionKeyChars) : p.type, std::nullopt});
      wholeBytes += partBytes(keyColumns.back().type).value_or(kMaxKeyBytes + 1);
    }
    const std::vector<std::optional<int>> prefixes =
        left.reason.empty() ? sizeKeys(keyColumns, {shape}).prefixes.at(0) : std::vector<std::optional<int>>{};
    if (left.reason.empty() && unique && wholeBytes > kMaxKeyBytes)
      left.reason = "its key takes " + std::to_string(wholeBytes) + " bytes, more than the " +
                    std::to_string(kMaxKeyBytes) + " InnoDB allows a key, and a unique index cannot index prefixes";
    if (!left.reason.empty()) {
      out.leftBehind.push_back(std::move(left));
      continue;
    }
    std::string parts, added;
    std::vector<std::pair<std::string, std::string>> columns;
    for (size_t k = 0; k < planned.size(); ++k) {
      const Planned& p = planned[k];
      if (!parts.empty()) parts += ", ";
      const std::optional<int> cut =
          p.type.isTextOrBlob() && !p.t.mysql.empty() ? prefixes[k].value_or(kExpressionKeyChars) : prefixes[k];
      const std::string prefix = cut ? "(" + std::to_string(*cut) + ")" : "";
      if (p.t.mysql.empty()) {
        parts += quoted(names.columns.at(*index.parts[k].position)) + prefix;
      } else if (destination.dialect == Dialect::MySql8) {
        // MySQL 8 indexes no TEXT result, nor a part's prefix: the expression is cast to the characters it indexes.
        parts += cut ? "(CAST(" + p.t.mysql + " AS CHAR" + prefix + "))" : "(" + p.t.mysql + ")";
      } else {
        const std::string column = fitIdentifier(index.name + "_" + std::to_string(k + 1));
        added += "ADD COLUMN " + quoted(column) + " " + p.type.text() + " AS (" + p.t.mysql + ") VIRTUAL, ";
        parts += quoted(column) + prefix;
        columns.emplace_back(index.name, column);
      }
    }
    std::string comment;
    if (!index.predicate.empty())
      comment = "-- " + commentText(name + ": PostgreSQL indexes only WHERE " + index.predicate) +
                "; MySQL has no partial index\r\n";
    const std::string key = std::string(unique ? "UNIQUE " : "") + "INDEX " + name;
    const std::string statement =
        added.empty() ? "CREATE " + key + " ON " + quoted(names.table) + " (" + parts + ");"
                      : "ALTER TABLE " + quoted(names.table) + " " + added + "ADD " + key + " (" + parts + ");";
    out.expressionIndexes.push_back(comment + statement);
    out.expressionIndexStatements.emplace_back(names.index(index.name), statement);
    out.virtualColumns.insert(out.virtualColumns.end(), columns.begin(), columns.end());
  }
}

}  // namespace qb
