#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "db/pg.h"

namespace qb::follow {

// A replication slot's creation waits for every transaction that had a transaction id when it began,
// in any database of the source. While it waits, this names them through `say` every few seconds
// (pid, application, state, age), from a session of its own on its own thread.
class SlotWait {
 public:
  // Takes the transactions open now; `creator` is the backend making the slot. Throws DbError.
  SlotWait(PgConnection& like, int creator, std::function<void(const std::string&)> say);
  ~SlotWait();
  SlotWait(const SlotWait&) = delete;
  SlotWait& operator=(const SlotWait&) = delete;

 private:
  void watch();

  PgConnection session_;
  std::set<std::pair<std::string, std::string>> open_;  // pid, transaction id
  std::function<void(const std::string&)> say_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace qb::follow
