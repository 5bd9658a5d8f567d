#pragma once

#include <stdexcept>
#include <string>

namespace qb::cli {

// A command line, address or set-up the run cannot start with: reported on stderr, exit status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qb::cli
