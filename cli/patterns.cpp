#include "cli/patterns.h"

#include <algorithm>
#include <cctype>

#include "cli/nearest_name.h"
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

bool matchesSome(const std::string& pattern, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
  return false;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The name a pattern that matches none most likely meant: one it matches but for case, else the
// nearest by a few edits, case aside.
std::optional<std::string> meantName(const std::string& pattern, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return name;
  std::vector<std::string> folded;
  for (const std::string& name : names) folded.push_back(lowered(name));
  const std::optional<std::string> near = nearestName(lowered(pattern), folded);
  if (!near) return std::nullopt;
  return names[static_cast<size_t>(std::find(folded.begin(), folded.end(), *near) - folded.begin())];
}

}  // namespace

std::string unmatchedPatterns(const char* option, const std::vector<std::string>& patterns,
                              const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& pattern : patterns) {
    if (matchesSome(pattern, names)) continue;
    const std::optional<std::string> meant = meantName(pattern, names);
    text += std::string(text.empty() ? "" : "; ") + option + ": \"" + pattern + "\" matches no source table" +
            (meant ? " (did you mean \"" + *meant + "\"?)" : "");
  }
  return text;
}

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
  // Each pattern that matches nothing is most likely a mistyped name.
  std::string unmatched = unmatchedPatterns("--tables", o.tables, names);
  const std::string excluded = unmatchedPatterns("--exclude", o.exclude, names);
  unmatched += (unmatched.empty() || excluded.empty() ? "" : "; ") + excluded;
  if (!unmatched.empty()) throw UsageError(unmatched);
  std::vector<std::string> chosen = selectTables(names, o.tables, o.exclude);
  // Every name taken away again is as much a mistake as a pattern that matches nothing.
  if (!o.exclude.empty() && !names.empty() && chosen.empty()) throw UsageError("--exclude leaves no source table");
  // A cast of a table the run does not convert would be a mapping asked for and silently not made.
  for (const ColumnCast& cast : o.conventions.casts) {
    if (std::find(chosen.begin(), chosen.end(), cast.table) != chosen.end()) continue;
    const std::optional<std::string> meant = meantName(cast.table, chosen);
    throw UsageError("--cast " + cast.table + "." + cast.column + "=" + cast.form + ": \"" + cast.table +
                     "\" is none of the run's tables" + (meant ? " (did you mean \"" + *meant + "\"?)" : ""));
  }
  return chosen;
}

}  // namespace qb::cli
