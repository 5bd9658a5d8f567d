#include "follow/changed_keys.h"

namespace qb::follow {

namespace {

// Beyond this a table's changed rows are compared whole: its keys would cost more memory and round
// trips than reading the table.
constexpr size_t kMaxKeys = 200000;
// The same bound for the values of a keyless table's changed rows, all columns counted.
constexpr size_t kMaxRowValues = 8 * kMaxKeys;

}  // namespace

ChangedKeys::Table& ChangedKeys::table(const Relation& relation) { return tables_[{relation.schema, relation.name}]; }

// Each column's value kept apart: a row is then looked for by the values of one column.
void ChangedKeys::addRow(const Relation& relation, const Tuple& tuple) {
  Table& t = table(relation);
  std::vector<std::string> columns;
  for (const RelationColumn& c : relation.columns) columns.push_back(c.name);
  if (!t.fullRows) {
    t.fullRows = true;
    t.rowColumns = columns;
    t.rowValues.assign(columns.size(), {});
    t.incomplete.assign(columns.size(), false);
  }
  if (columns != t.rowColumns || tuple.size() != columns.size() || t.storedValues >= kMaxRowValues) return markWhole(t);
  for (size_t i = 0; i < tuple.size(); ++i) {
    if (t.incomplete[i]) continue;
    switch (tuple[i].kind) {
      case TupleValue::Kind::Unchanged:
        t.incomplete[i] = true;
        t.storedValues -= t.rowValues[i].size();
        t.rowValues[i].clear();
        break;
      case TupleValue::Kind::Null:
        t.storedValues += t.rowValues[i].insert(std::nullopt).second;
        break;
      case TupleValue::Kind::Text:
        t.storedValues += t.rowValues[i].insert(tuple[i].text).second;
        break;
    }
  }
}

void ChangedKeys::add(const Relation& relation, const Tuple& tuple) {
  Table& t = table(relation);
  if (t.whole) return;
  // A replica identity changed on the way leaves one kind of record short of the other's rows.
  const bool full = relation.replicaIdentity == 'f';
  if (full != t.fullRows && (t.fullRows || !t.keys.empty())) {
    markWhole(t);
    return;
  }
  if (full) {
    addRow(relation, tuple);
    return;
  }
  // Only a key of the table's own names it: REPLICA IDENTITY FULL sends the whole row, NOTHING none.
  std::vector<std::string> columns;
  std::string key;
  bool usable = relation.replicaIdentity == 'd' || relation.replicaIdentity == 'i';
  for (size_t i = 0; usable && i < relation.columns.size(); ++i) {
    if (!relation.columns[i].key) continue;
    if (i >= tuple.size() || tuple[i].kind != TupleValue::Kind::Text) {
      usable = false;
      break;
    }
    columns.push_back(relation.columns[i].name);
    key += std::to_string(tuple[i].text.size()) + ":" + tuple[i].text;
  }
  usable = usable && !columns.empty() && (t.keys.empty() || columns == t.keyColumns) && t.keys.size() < kMaxKeys;
  if (!usable) return markWhole(t);
  t.keyColumns = std::move(columns);
  t.keys.insert(std::move(key));
}

void ChangedKeys::inserted(const Relation& relation, const Tuple& row) {
  add(relation, row);
  ++table(relation).netRows;
}

void ChangedKeys::updated(const Relation& relation, const Update& update) {
  // Without its old row, a keyless row's old values are not known.
  if (relation.replicaIdentity == 'f' && update.oldKind != 'O') return markWhole(table(relation));
  // A changed key: the row left its old key for the new one.
  if (update.oldKind) add(relation, update.old);
  add(relation, update.row);
}

void ChangedKeys::deleted(const Relation& relation, const Delete& remove) {
  if (relation.replicaIdentity == 'f' && remove.oldKind != 'O') {
    markWhole(table(relation));
    --table(relation).netRows;
    return;
  }
  add(relation, remove.old);
  --table(relation).netRows;
}

void ChangedKeys::truncated(const Relation& relation) { markWhole(table(relation)); }

void ChangedKeys::markWhole(Table& t) {
  t.whole = true;
  t.keys.clear();
  t.fullRows = false;
  t.rowValues.clear();
}

const ChangedKeys::Table* ChangedKeys::find(const std::string& schema, const std::string& name) const {
  const auto found = tables_.find({schema, name});
  return found == tables_.end() ? nullptr : &found->second;
}

std::vector<std::string> ChangedKeys::values(const std::string& key) {
  std::vector<std::string> out;
  for (size_t at = 0; at < key.size();) {
    const size_t colon = key.find(':', at);
    const size_t length = std::stoul(key.substr(at, colon - at));
    out.push_back(key.substr(colon + 1, length));
    at = colon + 1 + length;
  }
  return out;
}

}  // namespace qb::follow
