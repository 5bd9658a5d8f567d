/*
 * Picks the source tables a run works on. chosenTableNames fetches the names, selectTables filters
 * them by shell-style patterns, and patterns that leave nothing of a non-empty source end in a
 * UsageError.
 */
#include "cli/patterns.h"

#include "engine/listing.h"
#include "cli/usage_error.h"
#include "db/schema_tables.h"

#include <fnmatch.h>

namespace qb::cli {

namespace {

// A pattern has to match the whole name: order* takes orders but not old_orders.
bool matchesAny(const std::string& name, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns)
    if (fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
  return false;
}

}  // namespace

// An empty include list takes every name, an exclude match wins over an include match, and the
// order of names is kept.
std::vector<std::string> selectTables(const std::vector<std::string>& names, const std::vector<std::string>& include,
                                      const std::vector<std::string>& exclude) {
  std::vector<std::string> chosen;
  for (const std::string& name : names)
    if ((include.empty() || matchesAny(name, include)) && !matchesAny(name, exclude)) chosen.push_back(name);
  return chosen;
}

std::vector<std::string> chosenTableNames(PgConnection& source, const Options& o) {
  std::vector<std::string> names;
  try {
    names = o.schema ? schemaTables(source, *o.schema) : ListedTableNames(source);
  } catch (const DbError& e) {
    throw UsageError("cannot list the source's tables: " + e.description());
  }
  // Tried without the excludes first, so that --tables is blamed only when its own patterns match
  // nothing.
  if (!o.tables.empty() && selectTables(names, o.tables, {}).empty())
    throw UsageError("no source table matches --tables");
  std::vector<std::string> chosen = selectTables(names, o.tables, o.exclude);
  // Every name taken away again is as much a mistake as a pattern that matches nothing.
  if (!o.exclude.empty() && !names.empty() && chosen.empty()) throw UsageError("--exclude leaves no source table");
  return chosen;
}

}  // namespace qb::cli
