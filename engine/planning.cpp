#include "engine/planning.h"

#include <set>
#include <string>

#include "convert/foreign_key_script.h"
#include "convert/types.h"
#include "db/pg_types.h"

namespace qb {

namespace {

// The mapped types of the columns each foreign key of the table references, for widening the
// referencing ones; each key's columns put in the order of the referenced key first.
ReferencedTypes referencedTypesOf(PgConnection& cnnSource, SourceTable& source, const TypeTable& table) {
  ReferencedTypes types;
  for (ForeignKey& fk : source.foreignKeys) {
    const bool self = fk.referencedSchema == source.schema && fk.referencedTable == source.name;
    const SourceTable other =
        self ? SourceTable{} : readSourceTable(cnnSource, TableRef::qualified(fk.referencedSchema, fk.referencedTable));
    const SourceTable& referenced = self ? source : other;
    orderLikeReferencedKey(fk, referenced);
    std::vector<MyType>& list = types.emplace_back();
    for (const std::string& column : fk.referencedColumns) list.push_back(table.ruleFor(referenced.column(column).type).type);
  }
  return types;
}

// MySQL 8 keeps check names per schema: the names of this table's checks (in lower case) that a
// table of its schema before it in name order has too, and so keeps. Asked only where it matters.
std::set<std::string> checksTakenBefore(PgConnection& cnnSource, const SourceTable& source,
                                        const Destination& destination) {
  std::set<std::string> taken;
  if (destination.dialect != Dialect::MySql8 || destination.conventions.names != NameRule::Source ||
      source.checks.empty())
    return taken;
  std::vector<std::optional<std::string>> params{source.schema, source.name};
  std::string names;
  for (const SourceCheck& check : source.checks) {
    params.push_back(check.name);
    names += (names.empty() ? "($" : ", ($") + std::to_string(params.size()) + "::text)";
  }
  PgResult res = cnnSource.execParams(
      "SELECT DISTINCT lower(c.conname) FROM pg_constraint c JOIN pg_class r ON r.oid = c.conrelid "
      "JOIN pg_namespace n ON n.oid = r.relnamespace WHERE c.contype = 'c' AND NOT r.relispartition "
      "AND r.relkind IN ('r', 'p') AND n.nspname = $1 AND r.relname COLLATE \"C\" < $2::text "
      "AND lower(c.conname) IN (SELECT lower(x) FROM (VALUES " + names + ") AS v(x))",
      params);
  for (int i = 0; i < PQntuples(res.get()); ++i) taken.insert(PQgetvalue(res.get(), i, 0));
  return taken;
}

}  // namespace

Destination destinationOf(const MyConnection& cnnTarget, const Conventions& conventions) {
  Destination d = Destination::of(cnnTarget.dialect());
  d.collation = cnnTarget.tableCollation();
  d.localInfile = cnnTarget.settings().localInfile;
  d.maxAllowedPacket = cnnTarget.settings().maxAllowedPacket;
  d.conventions = conventions;
  d.foldingCollation = cnnTarget.foldingCollation();
  d.jsonDocuments = cnnTarget.jsonDocuments();
  // MariaDB parses DESC before 10.8 but builds the part ascending.
  constexpr unsigned long kMariaDbDescending = 100800;
  // A script written without a destination takes the servers tested (MariaDB 10.11).
  d.descendingIndexes = d.dialect == Dialect::MySql8 || !cnnTarget.isOpen() ||
                        mysql_get_server_version(cnnTarget.handle()) >= kMariaDbDescending;
  return d;
}

TablePlan readTablePlan(PgConnection& cnnSource, const TableRef& ref, const Destination& destination) {
  SourceTable source = readSourceTable(cnnSource, ref);
  const TypeTable& types = TypeTable::of(destination.conventions.mapping);
  ReferencedTypes referenced = referencedTypesOf(cnnSource, source, types);
  const std::set<std::string> taken = checksTakenBefore(cnnSource, source, destination);
  return planTable(std::move(source), destination, std::move(referenced), types, taken);
}

const std::vector<KeyColumn>* rowKeyOf(const SourceTable& table) {
  const std::vector<KeyColumn>* key = table.primaryKey ? &table.primaryKey->columns : nullptr;
  for (const SourceIndex& index : table.indexes)
    if (!key && index.unique && !index.columns.empty()) key = &index.columns;
  return key && !key->empty() ? key : nullptr;
}

CopyField copyFieldOf(const TablePlan& plan, size_t position) {
  const PgTypeRule& rule = plan.design.columnRules.at(position);
  const MyType& type = plan.design.columnTypes.at(position);
  const SourceColumn& column = plan.source.columns.at(position);
  return {column.field.name, plan.names.columns.at(position), rule.sent, rule.kind,
          type.isCharacter() || type.base == MyBase::Enum, largeValueForm(column.type.oid, rule.sent)};
}

CopyTable copyTableOf(const TablePlan& plan) {
  CopyTable copy{plan.source.name, plan.names.table, {}, plan.source.schema, {}, plan.source.inheritingChildren > 0};
  for (size_t i = 0; i < plan.source.columns.size(); ++i) {
    // The destination computes a stored generated column itself, and takes no value for it.
    if (i < plan.carried.generated.size() && plan.carried.generated[i]) continue;
    copy.fields.push_back(copyFieldOf(plan, i));
  }
  if (const std::vector<KeyColumn>* key = rowKeyOf(plan.source))
    for (const KeyColumn& k : *key) copy.key.push_back(k.position);
  return copy;
}

}  // namespace qb
