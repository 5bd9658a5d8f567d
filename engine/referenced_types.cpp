/*
 * Looks up, for each foreign key in order, the mapped types of the columns it refers to, giving
 * one list per key.
 */
#include "engine/referenced_types.h"

#include "convert/types.h"

namespace qb {

ReferencedTypes referencedTypesOf(PgConnection& cnnSource, const SourceTable& source) {
  ReferencedTypes types;
  for (const ForeignKey& fk : source.foreignKeys) {
    const bool self = fk.referencedSchema == source.schema && fk.referencedTable == source.name;
    // A key to its own table needs no second read of the source.
    const SourceTable other =
        self ? SourceTable{} : readSourceTable(cnnSource, TableRef::qualified(fk.referencedSchema, fk.referencedTable));
    const SourceTable& referenced = self ? source : other;
    std::vector<std::string>& list = types.emplace_back();
    for (const std::string& column : fk.referencedColumns) list.push_back(MapColumnType(referenced.column(column).field));
  }
  return types;
}

}  // namespace qb
