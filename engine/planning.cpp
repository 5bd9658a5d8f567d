#include "engine/planning.h"

#include "convert/foreign_key_script.h"
#include "convert/types.h"

namespace qb {

namespace {

// The mapped types of the columns each foreign key of the table references, for widening the
// referencing ones; each key's columns put in the order of the referenced key first.
ReferencedTypes referencedTypesOf(PgConnection& cnnSource, SourceTable& source) {
  ReferencedTypes types;
  for (ForeignKey& fk : source.foreignKeys) {
    const bool self = fk.referencedSchema == source.schema && fk.referencedTable == source.name;
    const SourceTable other =
        self ? SourceTable{} : readSourceTable(cnnSource, TableRef::qualified(fk.referencedSchema, fk.referencedTable));
    const SourceTable& referenced = self ? source : other;
    orderLikeReferencedKey(fk, referenced);
    std::vector<MyType>& list = types.emplace_back();
    for (const std::string& column : fk.referencedColumns) list.push_back(MapColumnType(referenced.column(column)));
  }
  return types;
}

}  // namespace

Destination destinationOf(const MyConnection& cnnTarget) {
  return {cnnTarget.dialect(), cnnTarget.tableCollation(), cnnTarget.settings().localInfile,
          cnnTarget.settings().maxAllowedPacket};
}

TablePlan readTablePlan(PgConnection& cnnSource, const TableRef& ref, const Destination& destination) {
  SourceTable source = readSourceTable(cnnSource, ref);
  ReferencedTypes referenced = referencedTypesOf(cnnSource, source);
  return planTable(std::move(source), destination, std::move(referenced));
}

const std::vector<KeyColumn>* rowKeyOf(const SourceTable& table) {
  const std::vector<KeyColumn>* key = table.primaryKey ? &table.primaryKey->columns : nullptr;
  for (const SourceIndex& index : table.indexes)
    if (!key && index.unique && !index.columns.empty()) key = &index.columns;
  return key && !key->empty() ? key : nullptr;
}

CopyTable copyTableOf(const TablePlan& plan) {
  CopyTable copy{plan.source.name, plan.names.table, {}, plan.source.schema, {}};
  for (size_t i = 0; i < plan.source.columns.size(); ++i) {
    // The destination computes a stored generated column itself, and takes no value for it.
    if (i < plan.carried.generated.size() && plan.carried.generated[i]) continue;
    const PgTypeRule& rule = plan.design.columnRules.at(i);
    copy.fields.push_back({plan.source.columns[i].field.name, plan.names.columns.at(i), rule.sent, rule.kind});
  }
  if (const std::vector<KeyColumn>* key = rowKeyOf(plan.source))
    for (const KeyColumn& k : *key) copy.key.push_back(k.position);
  return copy;
}

}  // namespace qb
