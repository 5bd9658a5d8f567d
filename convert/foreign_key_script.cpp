#include "convert/foreign_key_script.h"

#include <vector>

namespace qb {

namespace {

struct ActionText {
  ForeignKeyAction action;
  const char* written;
  const char* source;  // set where the written action is not the source's
};

// InnoDB refuses SET DEFAULT; NO ACTION refuses what SET DEFAULT would have changed, so no
// referencing row is left dangling.
constexpr ActionText kActions[] = {
    {ForeignKeyAction::NoAction, "NO ACTION", nullptr}, {ForeignKeyAction::Restrict, "RESTRICT", nullptr},
    {ForeignKeyAction::Cascade, "CASCADE", nullptr},    {ForeignKeyAction::SetNull, "SET NULL", nullptr},
    {ForeignKeyAction::SetDefault, "NO ACTION", "SET DEFAULT"},
};

const ActionText& actionText(ForeignKeyAction action) {
  for (const ActionText& a : kActions)
    if (a.action == action) return a;
  return kActions[0];
}

std::string columnList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + quoted(n);
  return list;
}

// What the source key has that the statement does not keep.
std::vector<std::string> departures(const ForeignKey& fk) {
  std::vector<std::string> out;
  if (fk.deferrable) out.push_back(fk.initiallyDeferred ? "DEFERRABLE INITIALLY DEFERRED" : "DEFERRABLE");
  if (fk.matchFull) out.push_back("MATCH FULL");
  if (const char* s = actionText(fk.onDelete).source) out.push_back(std::string("ON DELETE ") + s);
  if (const char* s = actionText(fk.onUpdate).source) out.push_back(std::string("ON UPDATE ") + s);
  return out;
}

}  // namespace

std::string WriteForeignKeyScript(const SourceTable& table, const DestinationNames& names) {
  std::string script;
  for (const ForeignKey& fk : table.foreignKeys) {
    std::vector<std::string> own, theirs;
    for (const KeyColumn& c : fk.columns) own.push_back(names.columns.at(c.position));
    for (const std::string& c : fk.referencedColumns) theirs.push_back(convert(c));
    // PostgreSQL names a key within its table, MySQL within the database.
    const std::string name = fitIdentifier(names.table + "_" + fk.name);

    const std::vector<std::string> lost = departures(fk);
    if (!lost.empty()) {
      script += "-- " + commentText(name) + ": the source key is";
      for (size_t i = 0; i < lost.size(); ++i) script += (i ? ", " : " ") + lost[i];
      script += "; written as a plain key\r\n";
    }
    script += "ALTER TABLE " + quoted(names.table) + " ADD CONSTRAINT " + quoted(name) + " FOREIGN KEY (" +
              columnList(own) + ") REFERENCES " + quoted(convert(fk.referencedTable)) + " (" + columnList(theirs) +
              ") ON DELETE " + actionText(fk.onDelete).written + " ON UPDATE " + actionText(fk.onUpdate).written +
              ";\r\n";
  }
  return script;
}

}  // namespace qb
