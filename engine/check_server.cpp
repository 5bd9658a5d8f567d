/*
 * Reports what would hinder a run as a whole: rights the destination account lacks, and
 * local_infile being off.
 */
#include "engine/check_server.h"

#include "engine/account_rights.h"

namespace qb {

std::vector<Finding> destinationServerFindings(MyConnection& target, const RunSettings& settings) {
  std::vector<Finding> out;
  const MissingRights missing = missingTargetRights(target, rightsNeeded(settings));
  for (const std::string& right : missing.rights)
    out.push_back({"", "the destination account lacks " + right + " on the database, which the run needs (" +
                           missing.grant + ")",
                   std::nullopt, {}});
  // Asked only when rows are copied. It is a Changes finding, since the copy still goes ahead by
  // INSERT, while a missing right keeps the default severity.
  if (settings.data && !target.settings().localInfile)
    out.push_back({"", "local_infile is off on the destination: the rows go by INSERT statements, not LOAD DATA "
                       "(slower; SET GLOBAL local_infile = 1 lets LOAD DATA LOCAL in)",
                   std::nullopt, {}, Severity::Changes});
  return out;
}

}  // namespace qb
