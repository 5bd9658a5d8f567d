#pragma once

#include <string>
#include <vector>

#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"
#include "engine/run_settings.h"

namespace qb {

// The destination database's privileges a run under these settings uses: CREATE, DROP, INSERT,
// DELETE, ALTER, SELECT (in the server's words). A dry run uses none.
std::vector<std::string> rightsNeeded(const RunSettings& settings);

// What the destination account is shown to lack of `needed` on the session's database.
struct MissingRights {
  std::vector<std::string> rights;  // in the order asked; empty when none is shown missing
  std::string grant;                // the GRANT that gives them to the account
};

// Read from the account's grants on the server as a whole, on the database (a pattern may name it)
// and on its tables. Only what is shown missing counts: an account whose rights come with an enabled
// role is taken as it is, and the run then meets the server's own refusal. Throws DbError.
MissingRights missingTargetRights(MyConnection& target, const std::vector<std::string>& needed);

// The source tables of `tables` the account cannot read (no column it may SELECT, or a schema
// without USAGE), each as its reference names it, and the GRANT that mends them ("" for none).
struct UnreadableTables {
  std::vector<std::string> tables;
  std::string grant;
};
UnreadableTables unreadableSourceTables(PgConnection& source, const std::vector<TableRef>& tables);

}  // namespace qb
