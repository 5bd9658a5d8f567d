/*
 * Tests a table's plan against limits that hold whatever its column types. limitFindings hands the
 * names the run will write to checkName, which adds a finding when outsideIdentifiers meets a
 * character past U+FFFF, and then weighs the column count of a created table against InnoDB's
 * maximum. No query is sent: columns already there come from target.destination.
 */
#include "engine/check_limits.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qb {

namespace {

// The first character of a UTF-8 name past U+FFFF, as itself and as U+XXXXX; MySQL's identifiers
// are utf8mb3, three bytes a character at most.
std::optional<std::string> outsideIdentifiers(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // In UTF-8 only four-byte sequences start at 0xF0 or above. Continuation bytes run from 0x80
    // to 0xBF, so stepping one byte at a time does not take one for a lead.
    if (lead < 0xF0) continue;
    // A name cut off inside the sequence yields its leftover bytes without a code point, since
    // byte(3) would read past the end.
    if (i + 4 > name.size()) return "\"" + std::string(name.substr(i)) + "\"";
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(name[i + k]) & 0x3Fu; };
    // Three bits come from the lead and six from each byte after it: F0 9F 98 80 gives 0x1F600,
    // printed as U+1F600.
    const unsigned code = ((lead & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    char point[16];
    std::snprintf(point, sizeof point, "U+%04X", code);
    return "\"" + std::string(name.substr(i, 4)) + "\" (" + point + ")";
  }
  return std::nullopt;
}

void checkName(const std::string& name, const std::string& column, const std::string& what,
               std::vector<Finding>& out) {
  if (const std::optional<std::string> c = outsideIdentifiers(name))
    out.push_back({column, what + " holds " + *c + ", which MySQL names cannot hold: the server refuses it",
                   std::nullopt, {}});
}

}  // namespace

std::vector<Finding> limitFindings(const TablePlan& plan, const CheckTarget& target) {
  const SourceTable& table = plan.source;
  std::vector<Finding> out;
  if (target.createsTables || target.addsColumns) {
    checkName(table.name, "", "the table's name", out);
    for (const SourceColumn& c : table.columns) checkName(c.field.name, c.field.name, "the name", out);
    // A primary key's name is passed over because MySQL calls every primary key PRIMARY, whatever
    // the source named it.
    for (const SourceIndex& index : table.indexes)
      if (!index.primary) checkName(index.name, "", "index \"" + index.name + "\"", out);
  }
  if (target.writesForeignKeys)
    for (const ForeignKey& fk : table.foreignKeys) checkName(fk.name, "", "foreign key \"" + fk.name + "\"", out);

  size_t columns = table.columns.size();
  if (target.addsColumns) {
    const std::set<std::string>* there = target.destination.find(plan.names.table);
    columns += there ? there->size() : 0;
  }
  if (target.createsTables && columns > kMaxInnodbColumns)
    out.push_back({"", "the table would have " + std::to_string(columns) + " columns, more than the " +
                           std::to_string(kMaxInnodbColumns) + " InnoDB takes",
                   std::nullopt, {}});
  return out;
}

}  // namespace qb
