/*
 * Builds the MySQL ALTER TABLE statements that recreate a source table's foreign keys, with a
 * comment line ahead of a statement whose key loses something. foreignKeyStatements fills one
 * record per key from the source table and the destination names, and foreignKeyText renders that
 * record into its text field. The text is a rendered copy, so a later change to a field needs it
 * rendered again, as distinguishForeignKeys does when it renames clashing keys across tables.
 * orderLikeReferencedKey works a step earlier, on the source key itself: the statements copy the
 * column order they find, so it has an effect only when it runs before them.
 */
#include "convert/foreign_key_script.h"

#include <algorithm>
#include <set>
#include <vector>

namespace qb {

namespace {

// A non-null source doubles as the flag that the action was replaced, and its text goes into the
// key's list of losses.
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
  // An action without a row is written as NO ACTION, with no loss reported.
  return kActions[0];
}

std::string columnList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + quoted(n);
  return list;
}

// Why InnoDB refuses the action on this key, or "" where it takes it. SET NULL on a NOT NULL column
// is refused with errno 150; an action that writes a column a CHECK uses (SET NULL, ON UPDATE
// CASCADE) with MariaDB's 1901.
std::string refusedBecause(const SourceTable& table, const ForeignKey& fk, ForeignKeyAction action, bool onUpdate,
                           const CarriedDefinitions* carried) {
  // ON DELETE CASCADE removes whole rows and writes no column, so neither nullability nor a check
  // can stand in its way; ON UPDATE CASCADE writes the new key value into the referencing columns.
  const bool writes = action == ForeignKeyAction::SetNull || (onUpdate && action == ForeignKeyAction::Cascade);
  if (!writes) return {};
  for (const KeyColumn& c : fk.columns) {
    const SourceColumn& column = table.columns.at(c.position);
    if (action == ForeignKeyAction::SetNull && !(column.field.attributes & adFldIsNullable))
      return "column " + column.field.name + " is NOT NULL";
    // Without carried definitions the checks are not considered, but the NOT NULL test above still
    // applies to SET NULL.
    if (!carried) continue;
    for (const CarriedCheck& check : carried->checks)
      if (std::find(check.columns.begin(), check.columns.end(), c.position) != check.columns.end())
        return "check " + check.name + " uses column " + column.field.name;
  }
  return {};
}

}  // namespace

// The destination column names are looked up by position, so names.columns must run parallel to
// table.columns; a position outside either throws std::out_of_range.
std::vector<ForeignKeyStatement> foreignKeyStatements(const SourceTable& table, const DestinationNames& names,
                                                      const CarriedDefinitions* carried) {
  std::vector<ForeignKeyStatement> out;
  for (const ForeignKey& fk : table.foreignKeys) {
    ForeignKeyStatement& key = out.emplace_back();
    key.table = names.table;
    // The schema counts too: a table of the same name in another schema is not this one, and its
    // columns must not take this table's names.
    const bool self = fk.referencedSchema == table.schema && fk.referencedTable == table.name;
    for (const KeyColumn& c : fk.columns) key.columns.push_back(names.columns.at(c.position));
    for (const std::string& c : fk.referencedColumns) {
      // A key to its own table names the columns as this table's names have them.
      const auto own = std::find_if(table.columns.begin(), table.columns.end(),
                                    [&](const SourceColumn& s) { return s.field.name == c; });
      // The names at hand cover this table's columns only, so a column of another table gets its
      // name from the spelling rule alone.
      key.referencedColumns.push_back(self && own != table.columns.end()
                                          ? names.columns.at(static_cast<size_t>(own - table.columns.begin()))
                                          : destinationName(c, names.spelling));
    }
    const auto named = names.foreignKeys.find(fk.name);
    key.name = named != names.foreignKeys.end() ? named->second : fitIdentifier(names.table + "_" + fk.name);
    const auto referenced = names.referencedTables.find(fk.referencedTable);
    key.referencedTable = referenced != names.referencedTables.end() ? referenced->second
                                                                     : destinationName(fk.referencedTable, names.spelling);
    key.referencedSchema = fk.referencedSchema;
    key.referencedSourceName = fk.referencedTable;

    if (fk.deferrable) key.lost.push_back(fk.initiallyDeferred ? "DEFERRABLE INITIALLY DEFERRED" : "DEFERRABLE");
    if (fk.matchFull) key.lost.push_back("MATCH FULL");
    // Returns the action to write and records what was given up on the way. ON DELETE SET NULL
    // over a NOT NULL column b adds "ON DELETE SET NULL (column b is NOT NULL)" to lost and
    // returns NO ACTION; SET DEFAULT adds "ON DELETE SET DEFAULT" and gets NO ACTION from the
    // table.
    const auto action = [&](ForeignKeyAction a, bool onUpdate) -> std::string {
      const char* clause = onUpdate ? "ON UPDATE " : "ON DELETE ";
      if (const char* s = actionText(a).source) key.lost.push_back(clause + std::string(s));
      if (const std::string why = refusedBecause(table, fk, a, onUpdate, carried); !why.empty()) {
        key.lost.push_back(clause + std::string(actionText(a).written) + " (" + why + ")");
        return "NO ACTION";
      }
      return actionText(a).written;
    };
    key.onDelete = action(fk.onDelete, false);
    key.onUpdate = action(fk.onUpdate, true);
    // Comes last because the text is made from the name, the columns, both actions and the losses
    // set above.
    key.text = foreignKeyText(key);
  }
  return out;
}

std::string foreignKeyText(const ForeignKeyStatement& key) {
  std::string text;
  if (!key.lost.empty()) {
    text += "-- " + commentText(key.name) + ": the source key is";
    for (size_t i = 0; i < key.lost.size(); ++i) text += (i ? ", " : " ") + key.lost[i];
    text += "; written as a plain key\r\n";
  }
  return text + "ALTER TABLE " + quoted(key.table) + " ADD CONSTRAINT " + quoted(key.name) + " FOREIGN KEY (" +
         columnList(key.columns) + ") REFERENCES " + quoted(key.referencedTable) + " (" +
         columnList(key.referencedColumns) + ") ON DELETE " + key.onDelete + " ON UPDATE " + key.onUpdate + ";\r\n";
}

// Earlier tables keep their names and later ones give way, so the order of the list decides who is
// renamed. The keys are changed in place through the pointers. Entries of taken are compared as
// they stand with lower-cased names, so they must be in lower case already.
std::vector<RenamedObject> distinguishForeignKeys(std::vector<std::vector<ForeignKeyStatement>*> tables,
                                                  const std::set<std::string>& taken) {
  std::vector<RenamedObject> renamed;
  std::set<std::string> names = taken;
  for (std::vector<ForeignKeyStatement>* keys : tables)
    for (ForeignKeyStatement& key : *keys) {
      std::string name = key.name;
      // The number is put on the original name each time: if orders_fk and orders_fk_2 are in use,
      // the next is orders_fk_3, not orders_fk_2_3.
      for (int n = 2; names.count(lowerCase(name)); ++n) name = fitIdentifier(key.name + "_" + std::to_string(n));
      // New names are entered as well, so a later key that was called orders_fk_2 from the start
      // still meets the clash.
      names.insert(lowerCase(name));
      if (name == key.name) continue;
      renamed.push_back({"foreign key", key.name, name,
                         "another foreign key of the database is so named, and MySQL names keys within the database"});
      key.name = name;
      key.text = foreignKeyText(key);
    }
  return renamed;
}

// Joins the texts for one table only; names are not compared with those of other tables here. A
// table without foreign keys gives an empty script.
std::string WriteForeignKeyScript(const SourceTable& table, const DestinationNames& names,
                                  const CarriedDefinitions* carried) {
  std::string script;
  for (const ForeignKeyStatement& key : foreignKeyStatements(table, names, carried)) script += key.text;
  return script;
}

void orderLikeReferencedKey(ForeignKey& fk, const SourceTable& referenced) {
  // Points into the referenced table's own lists, primary key first, so it wins over a unique
  // index that would fit equally well.
  std::vector<const std::vector<KeyColumn>*> keys;
  if (referenced.primaryKey) keys.push_back(&referenced.primaryKey->columns);
  for (const SourceIndex& index : referenced.indexes)
    if (index.unique && index.predicate.empty()) keys.push_back(&index.columns);
  // True where the referenced columns are the first columns of the key in the same order; the key
  // may have more columns after them.
  const auto leads = [&](const std::vector<KeyColumn>& key) {
    if (key.size() < fk.referencedColumns.size()) return false;
    for (size_t i = 0; i < fk.referencedColumns.size(); ++i)
      if (key[i].name != fk.referencedColumns[i]) return false;
    return true;
  };
  if (std::any_of(keys.begin(), keys.end(), [&](const auto* key) { return leads(*key); })) return;
  for (const std::vector<KeyColumn>* key : keys) {
    // Only a key of the same length is a candidate for reordering: for references to (b, a), an
    // index on (a, b, c) is passed over.
    if (key->size() != fk.referencedColumns.size()) continue;
    std::vector<size_t> order;  // per key column: its place in the foreign key
    for (const KeyColumn& k : *key) {
      const auto it = std::find(fk.referencedColumns.begin(), fk.referencedColumns.end(), k.name);
      if (it == fk.referencedColumns.end()) break;
      order.push_back(static_cast<size_t>(it - fk.referencedColumns.begin()));
    }
    // A shorter order means the search broke off at a key column the foreign key does not
    // reference.
    if (order.size() != key->size()) continue;
    // Filled from the untouched fk, since moving entries within one list would overwrite some
    // before they are read. One order serves both lists, which keeps each column with its partner:
    // (x, y) referencing (b, a) against a primary key (a, b) gives order 1, 0 and so (y, x)
    // referencing (a, b). If no key fits, fk stays as it was.
    ForeignKey reordered = fk;
    for (size_t i = 0; i < order.size(); ++i) {
      reordered.columns[i] = fk.columns.at(order[i]);
      reordered.referencedColumns[i] = fk.referencedColumns[order[i]];
    }
    fk = std::move(reordered);
    return;
  }
}

}  // namespace qb
