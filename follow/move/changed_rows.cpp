#include "follow/changed_rows.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "convert/conventions.h"
#include "convert/fingerprint.h"
#include "db/identifier.h"
#include "engine/planning.h"
#include "engine/verify_table.h"
#include "follow/values.h"

namespace qb::follow {

namespace {

constexpr size_t kKeysPerQuery = 500;

using Row = std::vector<std::optional<std::string>>;
using Sums = std::vector<unsigned __int128>;  // the row query's counts and sums, added up

// Counts and sums are non-negative whole numbers; the sums of 60-bit slices pass 64 bits.
void add(Sums& sums, const Row& row) {
  sums.resize(std::max(sums.size(), row.size()));
  for (size_t i = 0; i < row.size(); ++i) {
    unsigned __int128 n = 0;
    if (row[i])
      for (char c : *row[i]) n = n * 10 + static_cast<unsigned>(c - '0');
    sums[i] += n;
  }
}

// A key column: where the source has it, and how the destination is given its value.
struct KeyColumn {
  std::string sourceName;
  std::string targetName;
  CopyField field;
};

std::vector<KeyColumn> keyColumns(const TablePlan& plan, const std::vector<std::string>& names) {
  const CopyTable copy = copyTableOf(plan);
  std::vector<KeyColumn> out;
  for (const std::string& name : names) {
    const auto column = std::find_if(plan.source.columns.begin(), plan.source.columns.end(),
                                     [&](const SourceColumn& c) { return c.field.name == name; });
    if (column == plan.source.columns.end())
      throw DbError(err::kTypeMismatch, "the source table " + plan.source.qualifiedName() + " no longer has its key column " +
                                            pgQuoteIdent(name));
    const size_t i = static_cast<size_t>(column - plan.source.columns.begin());
    out.push_back({name, plan.names.columns.at(i), copy.fields.at(i)});
  }
  return out;
}

// "(a, b) IN ((1, 'x'), ...)" on both servers: the source reads the stream's texts as the column's
// type, the destination is given the values the apply wrote.
std::pair<std::string, std::string> conditions(MYSQL* mysql, const std::vector<KeyColumn>& columns,
                                               const std::vector<const std::string*>& keys) {
  std::string source = "(", target = "(";
  for (size_t c = 0; c < columns.size(); ++c) {
    source += (c ? ", " : "") + quoteIdentifier(columns[c].sourceName, '"');
    target += (c ? ", " : "") + quoteIdentifier(columns[c].targetName, '`');
  }
  source += ") IN (";
  target += ") IN (";
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::vector<std::string> values = ChangedKeys::values(*keys[k]);
    source += k ? ", (" : "(";
    target += k ? ", (" : "(";
    for (size_t c = 0; c < columns.size() && c < values.size(); ++c) {
      source += (c ? ", " : "") + quoteIdentifier(values[c], '\'');
      if (c) target += ", ";
      appendLiteral(mysql, columns[c].field, values[c], target);
    }
    source += ")";
    target += ")";
  }
  return {source + ")", target + ")"};
}

constexpr size_t kValuesPerQuery = 20000;

// Forms whose values both servers find by equality exactly as the other does: the destination's
// matches must be the source's, or an equal table would read as different.
bool findsAlike(const FingerprintColumn& column, bool foldingCollation) {
  switch (column.form) {
    case CanonicalForm::Integer:
    case CanonicalForm::Date:
    case CanonicalForm::Timestamp:
    case CanonicalForm::TimestampUtc:
      return true;
    case CanonicalForm::Text:
      return !foldingCollation && column.targetUtf8mb4;
    default:
      return false;
  }
}

// A keyless table's column to find the changed rows by: of those whose every changed value the
// stream sent, the one with the most distinct values among them. Its position in rowColumns, or none.
std::optional<size_t> findingColumn(const TablePlan& plan, const std::vector<FingerprintColumn>& columns,
                                    const ChangedKeys::Table& changed) {
  const bool folding = !keepsTextApart(plan.design.collation);
  std::optional<size_t> best;
  for (size_t i = 0; i < changed.rowColumns.size(); ++i) {
    if (changed.incomplete[i]) continue;
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const FingerprintColumn& c) { return c.sourceName == changed.rowColumns[i]; });
    if (column == columns.end() || !findsAlike(*column, folding)) continue;
    if (!best || changed.rowValues[i].size() > changed.rowValues[*best].size()) best = i;
  }
  return best;
}

}  // namespace

ChangedRows compareChangedRows(PgConnection& source, MyConnection& target, const TablePlan& plan,
                               const ChangedKeys::Table& changed) {
  const std::vector<FingerprintColumn> columns = verifiedColumns(target, plan);
  const char* encoding = PQparameterStatus(source.handle(), "server_encoding");
  const bool sourceUtf8 = encoding && std::string_view(encoding) == "UTF8";
  const std::string sourceSql = sourceRowQuery(plan.source.ownRows(), columns, sourceUtf8) + " WHERE ";
  Sums sourceSums, targetSums;
  const auto sum = [&](const std::string& sourceWhere, const std::string& targetWhere) {
    const PgResult s = source.exec(sourceSql + sourceWhere);
    Row row;
    for (int i = 0; i < s.columns(); ++i) row.push_back(s.optValue(0, i));
    add(sourceSums, row);
    MyResult t = target.query(targetRowQuery(plan.names.table, columns, targetWhere));
    if (!t.next(row)) throw target.lastError();
    add(targetSums, row);
  };
  const auto result = [&] {
    ChangedRows out;
    out.equal = sourceSums == targetSums;
    out.sourceRows = sourceSums.empty() ? 0 : static_cast<int64_t>(sourceSums[0]);
    out.targetRows = targetSums.empty() ? 0 : static_cast<int64_t>(targetSums[0]);
    return out;
  };
  if (changed.fullRows) {
    // Without a key, the rows holding a changed row's value in one column: more rows than were
    // changed, but the others were equal before and nothing changed them since. A scan of each
    // side, its rows tested against a list rather than hashed.
    const std::optional<size_t> by = findingColumn(plan, columns, changed);
    if (!by) return ChangedRows{};
    const KeyColumn column = keyColumns(plan, {changed.rowColumns[*by]}).front();
    const std::string sourceName = quoteIdentifier(column.sourceName, '"'),
                      targetName = quoteIdentifier(column.targetName, '`');
    const std::set<std::optional<std::string>>& values = changed.rowValues[*by];
    bool first = true;
    for (auto at = values.begin(); at != values.end() || first; first = false) {
      std::string sourceWhere, targetWhere;
      for (size_t n = 0; at != values.end() && n < kValuesPerQuery; ++at, ++n) {
        if (!*at) continue;  // std::nullopt sorts first
        sourceWhere += (sourceWhere.empty() ? "" : ", ") + quoteIdentifier(**at, '\'');
        if (!targetWhere.empty()) targetWhere += ", ";
        appendLiteral(target.handle(), column.field, **at, targetWhere);
      }
      sourceWhere = sourceWhere.empty() ? "false" : sourceName + " IN (" + sourceWhere + ")";
      targetWhere = targetWhere.empty() ? "false" : targetName + " IN (" + targetWhere + ")";
      if (first && values.count(std::nullopt)) {
        sourceWhere += " OR " + sourceName + " IS NULL";
        targetWhere += " OR " + targetName + " IS NULL";
      }
      sum(sourceWhere, targetWhere);
    }
    return result();
  }
  const std::vector<KeyColumn> key = keyColumns(plan, changed.keyColumns);
  std::vector<const std::string*> chunk;
  const auto compare = [&] {
    const auto [sourceWhere, targetWhere] = conditions(target.handle(), key, chunk);
    sum(sourceWhere, targetWhere);
    chunk.clear();
  };
  for (const std::string& k : changed.keys) {
    chunk.push_back(&k);
    if (chunk.size() == kKeysPerQuery) compare();
  }
  if (!chunk.empty()) compare();
  return result();
}

}  // namespace qb::follow
