#include "cli/connections.h"

#include <algorithm>
#include <cstdlib>

#include "cli/password.h"
#include "cli/usage_error.h"
#include "db/connection_string.h"

namespace qb::cli {

namespace {

constexpr long kAccessDenied = 1045;

// The window's source sessions read dates day first; the command line's do the same.
constexpr const char* kSourceSettings = "SET DateStyle TO 'DMY'";

// A source link that stays silent that long is given up: keepalives find a peer that is gone,
// tcp_user_timeout data it never acknowledges. Put first, so that the address's own ones win.
Keywords withTimeouts(Keywords keywords, int seconds) {
  if (seconds <= 0) return keywords;
  const Keywords timeouts = {{"keepalives", "1"},
                             {"keepalives_idle", std::to_string(std::max(1, seconds / 2))},
                             {"keepalives_interval", std::to_string(std::max(1, seconds / 6))},
                             {"keepalives_count", "3"},
                             {"tcp_user_timeout", std::to_string(seconds * 1000)}};
  keywords.insert(keywords.begin(), timeouts.begin(), timeouts.end());
  return keywords;
}

}  // namespace

Endpoints::Endpoints(const Options& options)
    : source_(withTimeouts(parseSourceUri(options.from), options.timeout)),
      target_(parseTargetUri(options.to)),
      silence_(options.timeout) {
  if (!options.toPasswordFile.empty())
    password_ = readPasswordFile(options.toPasswordFile);
  else if (const char* env = std::getenv("MYSQL_PWD"))
    password_ = env;
}

void Endpoints::open(PgConnection& source, MyConnection& target) {
  try {
    source.openKeywords(source_);
    source.exec(kSourceSettings);
  } catch (const DbError& e) {
    throw UsageError("cannot open the source: " + e.description());
  }
  openTarget(target);
}

void Endpoints::openTarget(MyConnection& target) {
  auto boxes = [&] {
    return ConnectionBoxes{target_.host, target_.port, target_.database, target_.user, password_.value_or("")};
  };
  const std::string transport = transportKeywords(target_);
  try {
    target.open(buildTargetString(boxes()) + transport, noWait(), kConnectLimit, silence_);
    return;
  } catch (const DbError& e) {
    if (e.number() != kAccessDenied || password_ || prompted_) throw UsageError("cannot open the destination: " + e.description());
    prompted_ = true;
    const std::optional<std::string> typed =
        promptPassword("Password for " + target_.user + "@" + (target_.host.empty() ? "localhost" : target_.host) + ": ");
    if (!typed) throw UsageError("cannot open the destination: " + e.description());
    password_ = typed;
  }
  try {
    target.open(buildTargetString(boxes()) + transport, noWait(), kConnectLimit, silence_);
  } catch (const DbError& e) {
    throw UsageError("cannot open the destination: " + e.description());
  }
}

}  // namespace qb::cli
