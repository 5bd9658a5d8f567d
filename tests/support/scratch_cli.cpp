#include "support/scratch_cli.h"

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

}  // namespace qb::test
