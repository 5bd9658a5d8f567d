#include "convert/table_design.h"

#include <string_view>

#include "convert/key_sizing.h"
#include "convert/types.h"

namespace qb {

namespace {

constexpr std::string_view kIntegerTypes[] = {"tinyint", "smallint", "integer", "bigint"};

// The integer type a type text starts with ("bigint auto_increment UNIQUE " is a bigint), or "".
std::string_view integerBase(const std::string& typeText) {
  const std::string_view first = std::string_view(typeText).substr(0, typeText.find(' '));
  for (std::string_view t : kIntegerTypes)
    if (t == first) return t;
  return {};
}

void widenReferencingColumns(const SourceTable& table, const ReferencedTypes& referenced,
                             std::vector<std::string>& types) {
  for (size_t k = 0; k < table.foreignKeys.size() && k < referenced.size(); ++k) {
    const ForeignKey& fk = table.foreignKeys[k];
    for (size_t i = 0; i < fk.columns.size() && i < referenced[k].size(); ++i) {
      std::string& own = types.at(fk.columns[i].position);
      const std::string_view theirs = integerBase(referenced[k][i]);
      // An auto-increment column keeps its type: it is the bigint MySQL needs for the counter.
      if (integerBase(own).empty() || theirs.empty() || own.find(' ') != std::string::npos) continue;
      own = std::string(theirs);
    }
  }
}

KeyShape shapeOf(KeyKind kind, const std::vector<KeyColumn>& columns) {
  KeyShape shape{kind, {}};
  for (const KeyColumn& c : columns) shape.columns.push_back(c.position);
  return shape;
}

}  // namespace

TableDesign designTable(const SourceTable& table, Dialect dialect, const ReferencedTypes& referenced,
                        std::string_view collation) {
  TableDesign design;
  design.rules = &rulesFor(dialect);
  design.collation = collation.empty() ? design.rules->collation : collation;
  for (const SourceColumn& column : table.columns) design.mappedTypes.push_back(MapColumnType(column.field));

  std::vector<std::string> types = design.mappedTypes;
  widenReferencingColumns(table, referenced, types);

  std::vector<KeyColumnType> keyColumns;
  for (size_t i = 0; i < table.columns.size(); ++i) keyColumns.push_back({types[i], table.columns[i].declaredLength});
  // Indexes first, so their prefixes are the first entries of the result.
  std::vector<KeyShape> keys;
  for (const SourceIndex& index : table.indexes)
    keys.push_back(shapeOf(index.unique || index.primary ? KeyKind::Unique : KeyKind::Plain, index.columns));
  if (table.primaryKey) keys.push_back(shapeOf(KeyKind::Unique, table.primaryKey->columns));
  // MySQL indexes the referencing columns of a foreign key whole, and compares them whole.
  for (const ForeignKey& fk : table.foreignKeys) keys.push_back(shapeOf(KeyKind::Unique, fk.columns));

  SizedKeys sized = sizeKeys(keyColumns, keys);
  design.columnTypes = std::move(sized.typeTexts);
  design.indexPrefixes.assign(sized.prefixes.begin(), sized.prefixes.begin() + table.indexes.size());
  return design;
}

}  // namespace qb
