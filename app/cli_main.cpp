/*
 * Refuses core dumps first, then returns RunCli's result as the exit code.
 */
#include <string>
#include <vector>

#include "cli/run.h"
#include "db/core_dumps.h"

int main(int argc, char** argv) {
  qb::refuseCoreDumps();
  return qb::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
