#include "convert/table_design.h"

#include <algorithm>

#include "convert/column_collation.h"
#include "convert/key_sizing.h"
#include "db/error.h"

namespace qb {

namespace {

void widenReferencingColumns(const SourceTable& table, const ReferencedTypes& referenced, std::vector<MyType>& types) {
  for (size_t k = 0; k < table.foreignKeys.size() && k < referenced.size(); ++k) {
    const ForeignKey& fk = table.foreignKeys[k];
    for (size_t i = 0; i < fk.columns.size() && i < referenced[k].size(); ++i) {
      MyType& own = types.at(fk.columns[i].position);
      const MyType& theirs = referenced[k][i];
      // An auto-increment column keeps its type: it is the bigint MySQL needs for the counter.
      if (!own.isInteger() || !theirs.isInteger() || own.autoIncrement) continue;
      own = MyType::of(theirs.base);
    }
  }
}

bool onlyColumnIs(const std::vector<KeyColumn>& columns, size_t position) {
  return columns.size() == 1 && columns[0].position == position;
}

// MySQL keeps one counter a table (1075 for a second): the column that is the primary key alone,
// else one a full unique index covers alone, else the first. The others become plain integers.
void oneCounter(const SourceTable& table, TableDesign& design) {
  std::optional<size_t> counter;
  const auto keyed = [&](size_t i) {
    if (table.primaryKey && onlyColumnIs(table.primaryKey->columns, i)) return 2;
    for (const SourceIndex& index : table.indexes)
      if (index.unique && !index.primary && index.predicate.empty() && onlyColumnIs(index.columns, i)) return 1;
    return 0;
  };
  for (size_t i = 0; i < design.columnTypes.size(); ++i)
    if (design.columnTypes[i].autoIncrement && (!counter || keyed(i) > keyed(*counter))) counter = i;
  for (size_t i = 0; i < design.columnTypes.size(); ++i) {
    MyType& type = design.columnTypes[i];
    if (!type.autoIncrement || i == counter) continue;
    type.autoIncrement = type.counterKey = false;
    design.plainCounters.push_back(i);
  }
}

// A counter column that is the primary key alone needs no key of its own; one that a unique index
// covers alone gets that index with the table. Otherwise it keeps UNIQUE: a key that MySQL wants
// and PostgreSQL's serial does not promise.
void keyTheCounter(const SourceTable& table, TableDesign& design) {
  for (size_t i = 0; i < design.columnTypes.size(); ++i) {
    MyType& type = design.columnTypes[i];
    if (!type.autoIncrement) continue;
    if (table.primaryKey && onlyColumnIs(table.primaryKey->columns, i)) {
      type.counterKey = false;
      return;
    }
    for (size_t n = 0; n < table.indexes.size(); ++n) {
      const SourceIndex& index = table.indexes[n];
      if (index.unique && !index.primary && index.predicate.empty() && onlyColumnIs(index.columns, i)) {
        type.counterKey = false;
        design.counterIndex = n;
        return;
      }
    }
    return;
  }
}

KeyShape shapeOf(KeyKind kind, const std::vector<KeyColumn>& columns) {
  KeyShape shape{kind, {}};
  for (const KeyColumn& c : columns) shape.columns.push_back(c.position);
  return shape;
}

// A form that does not fit the column's type fails the table, naming the forms that do.
void applyCasts(const SourceTable& table, const std::vector<ColumnCast>& casts, TableDesign& design) {
  for (const ColumnCast& cast : casts) {
    if (cast.table != table.name) continue;
    const bool named = std::any_of(table.columns.begin(), table.columns.end(),
                                   [&](const SourceColumn& c) { return c.field.name == cast.column; });
    if (!named)
      throw DbError(err::kTypeMismatch, "--cast " + cast.table + "." + cast.column + "=" + cast.form +
                                            ": the table has no column \"" + cast.column + "\"");
    for (size_t i = 0; i < table.columns.size(); ++i) {
      const SourceColumn& column = table.columns[i];
      if (column.field.name != cast.column) continue;
      const std::optional<PgTypeRule> rule = castRule(cast.form, column.type);
      if (!rule) {
        std::string fitting;
        for (const CastForm& f : castForms())
          if (castRule(f.name, column.type)) fitting += (fitting.empty() ? "" : ", ") + std::string(f.name);
        throw DbError(err::kTypeMismatch, "--cast " + cast.table + "." + cast.column + "=" + cast.form + ": the form does not fit " +
                                              (column.declaredType.empty() ? column.type.name : column.declaredType) +
                                              "; forms that do: " + (fitting.empty() ? "none" : fitting));
      }
      design.columnRules[i] = *rule;
      design.mappedTypes[i] = rule->type;
      design.casts.emplace_back(i, cast.form);
    }
  }
}

}  // namespace

TableDesign designTable(const SourceTable& table, const Destination& destination, const ReferencedTypes& referenced,
                        const TypeTable& types) {
  TableDesign design;
  design.rules = &destination.rules();
  design.collation = destination.tableCollation();
  design.jsonDocuments = destination.jsonDocuments;
  design.descendingIndexes = destination.descendingIndexes;
  for (const SourceColumn& column : table.columns) {
    design.columnRules.push_back(types.ruleFor(column.type));
    design.mappedTypes.push_back(design.columnRules.back().type);
  }
  applyCasts(table, destination.conventions.casts, design);

  std::vector<MyType> widened = design.mappedTypes;
  widenReferencingColumns(table, referenced, widened);

  std::vector<KeyColumnType> keyColumns;
  for (size_t i = 0; i < table.columns.size(); ++i) keyColumns.push_back({widened[i], table.columns[i].declaredLength});
  // Indexes first, so their prefixes are the first entries of the result.
  std::vector<KeyShape> keys;
  for (const SourceIndex& index : table.indexes)
    keys.push_back(shapeOf((index.unique && index.predicate.empty()) || index.primary ? KeyKind::Unique : KeyKind::Plain,
                           index.columns));
  if (table.primaryKey) keys.push_back(shapeOf(KeyKind::Unique, table.primaryKey->columns));
  // MySQL indexes the referencing columns of a foreign key whole, and compares them whole.
  for (const ForeignKey& fk : table.foreignKeys) keys.push_back(shapeOf(KeyKind::Unique, fk.columns));

  SizedKeys sized = sizeKeys(keyColumns, keys);
  design.columnTypes = std::move(sized.types);
  design.indexPrefixes.assign(sized.prefixes.begin(), sized.prefixes.begin() + table.indexes.size());
  oneCounter(table, design);
  keyTheCounter(table, design);
  for (size_t i = 0; i < table.columns.size(); ++i)
    if (design.columnTypes[i].isCharacter() && !design.columnTypes[i].ascii)
      design.columnTypes[i].collation = columnCollation(table.columns[i], *design.rules).collation;
  return design;
}

}  // namespace qb
