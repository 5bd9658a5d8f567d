// The command line and the config file. The input's first byte chooses: 'C' the rest is a config
// file read through --config; anything else, the input is the arguments, separated by NUL bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/usage_error.h"

namespace {

// The config file as a file in memory, given by its /proc name: no disk at each run.
const int kConfigFd = ::memfd_create("qb-fuzz-config", 0);

void parse(const std::vector<std::string>& args) {
  try {
    (void)qb::cli::parseOptions(args);
  } catch (const qb::cli::UsageError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with('C')) {
    const std::string_view file = input.substr(1);
    if (::ftruncate(kConfigFd, 0) != 0 || ::pwrite(kConfigFd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()))
      __builtin_trap();
    parse({"--from", "postgresql://h/db", "--to", "mysql://h/db", "--config", "/proc/self/fd/" + std::to_string(kConfigFd)});
    return 0;
  }
  std::vector<std::string> args;
  for (size_t start = 0; start <= input.size();) {
    const size_t nul = input.find('\0', start);
    args.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  parse(args);
  return 0;
}
