#pragma once

#include <string>
#include <vector>

namespace qb::cli {

// The whole command-line run: the arguments after the program name in, the exit status out (0 every
// table converted, 1 some tables failed or were not converted, 2 usage, connection or set-up
// error). Progress, the summary and errors go to stderr; statements the options hold back
// ("script") go to stdout.
int RunCli(const std::vector<std::string>& args);

}  // namespace qb::cli
