#include "convert/expression_indexes.h"

#include <algorithm>

namespace qb {

namespace {

// A text expression of a key part is indexed by this many characters at most.
constexpr int kExpressionKeyChars = 255;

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

}  // namespace

// An expression index: on MySQL 8 key parts of their own, double parentheses; on MariaDB a virtual
// column per expression, indexed. A text expression over an unbounded column is indexed by its first
// characters, which a unique index cannot be.
void carryExpressionIndexes(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                            const Destination& destination, const ExpressionScope& scope, CarriedDefinitions& out) {
  for (const ExpressionIndex& index : table.expressionIndexes) {
    LeftBehind left{"index", table.schema, table.name, index.name, index.definition, {}};
    const bool unique = index.unique && index.predicate.empty();
    const std::string name = quoted(names.index(index.name));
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

}  // namespace qb
