#include "cli/connections.h"

#include <cstdlib>

#include "cli/password.h"
#include "cli/usage_error.h"
#include "db/connection_string.h"

namespace qb::cli {

namespace {

constexpr long kAccessDenied = 1045;

// The window's source sessions read dates day first; the command line's do the same.
constexpr const char* kSourceSettings = "SET DateStyle TO 'DMY'";

}  // namespace

Endpoints::Endpoints(const Options& options)
    : source_(parseSourceUri(options.from)), target_(parseTargetUri(options.to)) {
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
    target.open(buildTargetString(boxes()) + transport);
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
    target.open(buildTargetString(boxes()) + transport);
  } catch (const DbError& e) {
    throw UsageError("cannot open the destination: " + e.description());
  }
}

}  // namespace qb::cli
