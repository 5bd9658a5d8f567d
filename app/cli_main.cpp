/*
 * Makes two process-wide preparations before anything else runs, then hands RunCli the arguments.
 */
#include <string>
#include <vector>

#include "cli/run.h"
#include "db/ca_bundle.h"
#include "db/core_dumps.h"

int main(int argc, char** argv) {
  qb::refuseCoreDumps();
  qb::skipUnusedCaBundle();
  return qb::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
