#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) { return qb::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc)); }
