#include "follow/changed_keys.h"

namespace qb::follow {

namespace {

// Beyond this a table's changed rows are compared whole: its keys would cost more memory and round
// trips than reading the table.
constexpr size_t kMaxKeys = 200000;

}  // namespace

ChangedKeys::Table& ChangedKeys::table(const Relation& relation) { return tables_[{relation.schema, relation.name}]; }

void ChangedKeys::add(const Relation& relation, const Tuple& tuple) {
  Table& t = table(relation);
  if (t.whole) return;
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
  if (!usable) {
    t.whole = true;
    t.keys.clear();
    return;
  }
  t.keyColumns = std::move(columns);
  t.keys.insert(std::move(key));
}

void ChangedKeys::inserted(const Relation& relation, const Tuple& row) {
  add(relation, row);
  ++table(relation).netRows;
}

void ChangedKeys::updated(const Relation& relation, const Update& update) {
  // A changed key: the row left its old key for the new one.
  if (update.oldKind) add(relation, update.old);
  add(relation, update.row);
}

void ChangedKeys::deleted(const Relation& relation, const Delete& remove) {
  add(relation, remove.old);
  --table(relation).netRows;
}

void ChangedKeys::truncated(const Relation& relation) {
  Table& t = table(relation);
  t.whole = true;
  t.keys.clear();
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
