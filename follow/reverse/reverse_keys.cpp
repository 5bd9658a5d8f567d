#include "follow/reverse_keys.h"

#include <algorithm>

#include "follow/back_values.h"

namespace qb::follow {

namespace {

// A row image as the forward stream would have sent it: each value the source's text. A value the
// image leaves out, one the source computes, or one without a source form finds no row.
Tuple tupleOf(const FollowedTable& table, const binlog::RowImage& image) {
  const SourceTable& src = table.plan.source;
  Tuple tuple(table.columns.size());
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const size_t pos = table.columns[i];
    TupleValue& v = tuple[i];
    if (i >= image.values.size() || !image.present[i] || src.columns[pos].generated) {
      v.kind = TupleValue::Kind::Unchanged;
      continue;
    }
    if (!image.values[i]) continue;  // Kind::Null
    try {
      v.text = backText(src.columns[pos].type, table.plan.design.columnRules[pos], *image.values[i]);
      v.kind = TupleValue::Kind::Text;
    } catch (const DbError&) {
      v.kind = TupleValue::Kind::Unchanged;
    }
  }
  return tuple;
}

}  // namespace

const Relation& ReverseKeys::relationOf(const FollowedTable& table) {
  const auto found = relations_.find(table.target);
  if (found != relations_.end()) return found->second;
  Relation& r = relations_[table.target];
  const SourceTable& src = table.plan.source;
  r.schema = src.schema;
  r.name = src.name;
  size_t keyColumns = 0;
  for (size_t pos : table.columns) {
    RelationColumn& c = r.columns.emplace_back();
    c.name = src.columns[pos].field.name;
    c.key = src.primaryKey && std::any_of(src.primaryKey->columns.begin(), src.primaryKey->columns.end(),
                                          [&](const KeyColumn& k) { return k.position == pos; });
    keyColumns += c.key;
  }
  // The apply finds a row by its primary key, or by all its values where the table has none.
  const bool keyed = src.primaryKey && keyColumns == src.primaryKey->columns.size() && keyColumns > 0;
  r.replicaIdentity = keyed ? 'd' : 'f';
  if (!keyed)
    for (RelationColumn& c : r.columns) c.key = false;
  return r;
}

void ReverseKeys::keep(const FollowedTable& table, const binlog::RowImage* before, const binlog::RowImage* after) {
  const Relation& relation = relationOf(table);
  if (!before) return changed_.inserted(relation, tupleOf(table, *after));
  if (!after) return changed_.deleted(relation, Delete{0, 'O', tupleOf(table, *before)});
  changed_.updated(relation, Update{0, 'O', tupleOf(table, *before), tupleOf(table, *after)});
}

}  // namespace qb::follow
