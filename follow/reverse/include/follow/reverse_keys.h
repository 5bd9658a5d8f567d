#pragma once

#include <map>
#include <string>

#include "follow/binlog_events.h"
#include "follow/changed_keys.h"
#include "follow/followed_table.h"

namespace qb::follow {

// The rows the way back applies, kept by the source's key as the forward stream keeps its own, so
// that the fall back compares only them once the destination is fenced. The key's values are the
// source's input texts (the inverse forms the apply writes), which compareChangedRows finds on both
// sides; a table without a primary key keeps its rows' values.
class ReverseKeys {
 public:
  // A row event's row of `table`: an insert without `before`, a delete without `after`.
  void keep(const FollowedTable& table, const binlog::RowImage* before, const binlog::RowImage* after);
  const ChangedKeys& changed() const { return changed_; }

 private:
  const Relation& relationOf(const FollowedTable& table);

  ChangedKeys changed_;
  std::map<std::string, Relation> relations_;  // by the destination table
};

}  // namespace qb::follow
