#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "follow/pgoutput.h"

namespace qb::follow {

// The rows the stream changed since a moment, by key, table by table: what the cut-over compares
// again once the source is fenced, the rest having been compared before. A table whose rows cannot
// be told by key (no key in the stream, a truncate, too many changed) is marked as changed whole; a
// table without a key whose stream sends whole rows keeps the values its changed rows had.
class ChangedKeys {
 public:
  struct Table {
    std::vector<std::string> keyColumns;  // the source's names, in the table's order
    // Each key's values as the stream sent them, each preceded by its length and a ':'.
    std::unordered_set<std::string> keys;
    int64_t netRows = 0;  // rows inserted less rows deleted
    bool whole = false;
    // A table without a key (REPLICA IDENTITY FULL), whose stream sends whole rows, old and new:
    // each column's distinct values in them, a null as none, by the source's names in the
    // relation's order. A column the stream left a value out of (unchanged TOAST) keeps none.
    bool fullRows = false;
    std::vector<std::string> rowColumns;
    std::vector<std::set<std::optional<std::string>>> rowValues;
    std::vector<bool> incomplete;
    size_t storedValues = 0;
  };

  // The changes of a source transaction being applied.
  void inserted(const Relation& relation, const Tuple& row);
  void updated(const Relation& relation, const Update& update);
  void deleted(const Relation& relation, const Delete& remove);
  void truncated(const Relation& relation);

  // Nothing when the stream changed nothing of the table.
  const Table* find(const std::string& schema, const std::string& name) const;

  // A key's values, from the text kept in Table::keys.
  static std::vector<std::string> values(const std::string& key);

 private:
  Table& table(const Relation& relation);
  void add(const Relation& relation, const Tuple& tuple);
  void addRow(const Relation& relation, const Tuple& tuple);
  static void markWhole(Table& t);

  std::map<std::pair<std::string, std::string>, Table> tables_;
};

}  // namespace qb::follow
