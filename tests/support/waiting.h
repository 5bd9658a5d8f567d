#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "support/servers.h"

namespace qb::test {

// Asks `condition` every 50 ms until it holds; false once `limit` has passed without it.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The first value of a destination query, as ScratchDatabases::myScalar or PrivateMariaDb::scalar give it.
using TargetScalar = std::function<std::string(const std::string& sql)>;

// Waits for the destination to answer `sql` with `value`; returns the last answer (the error's
// description while the query fails, as it does before a column arrives), so that a test compares it
// with `value` and shows what was there instead.
std::string waitForTarget(const TargetScalar& scalar, const std::string& sql, const std::string& value,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));
std::string waitForTarget(ScratchDatabases& db, const std::string& sql, const std::string& value,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace qb::test
