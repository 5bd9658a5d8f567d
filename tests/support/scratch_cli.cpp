/*
 * Builds the arguments for running the program on a scratch pair, reads a statement's error number
 * and clears leftover replication slots.
 */
#include "support/scratch_cli.h"

#include <chrono>
#include <thread>

#include "db/error.h"
#include "support/cli_process.h"

namespace qb::test {

std::vector<std::string> cliArgs(ScratchDatabases& db, const std::vector<std::string>& extra) {
  std::vector<std::string> all = {"--from", sourceUri(db.pgBoxes()), "--to", targetUri(db.myBoxes())};
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

long destinationError(ScratchDatabases& db, const std::string& sql) {
  try {
    db.myExec(sql);
    return 0;
  } catch (const DbError& e) {
    return e.number();
  }
}

// Tries up to 50 times, 100 ms apart, so about five seconds. Each round drops the inactive slots
// but counts the active ones too, so a slot still held brings another round.
void dropLeftSlots(ScratchDatabases& db) {
  for (int i = 0; i < 50; ++i) {
    db.pgExec("SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots "
              "WHERE database = current_database() AND NOT active");
    if (db.pgScalar("SELECT count(*) FROM pg_replication_slots WHERE database = current_database()") == "0") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace qb::test
