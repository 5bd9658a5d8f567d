#pragma once

#include <optional>
#include <string>

namespace qb::cli {

// The first line of a password file. Refused (UsageError) when the file is readable or writable by
// anyone but its owner, is not a regular file, or cannot be read.
std::string readPasswordFile(const std::string& path);

// Asks on the controlling terminal with echo off. Nothing when there is no terminal.
std::optional<std::string> promptPassword(const std::string& prompt);

}  // namespace qb::cli
