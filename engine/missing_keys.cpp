/*
 * Compares the keys a table plan calls for with those the destination already holds, and yields
 * the statements that would add the rest. One function reads columns, indexes and foreign keys
 * from information_schema into a map by lower-case table name; a second sets one plan against one
 * entry of that map and sorts what is lacking into statements to run and texts for what cannot be
 * made. A third words the statements for a reader. Only the reading touches the connection, and
 * nothing here alters the destination.
 */
#include "engine/missing_keys.h"

#include <algorithm>

#include "convert/names.h"

namespace qb {

namespace {

// Without a table the condition spans the connection's whole current database. A name is quoted
// through the connection's own handle, and a failure to quote throws rather than sending a broken
// condition.
std::string tableCondition(MyConnection& target, const std::optional<std::string>& table) {
  std::string sql = " WHERE TABLE_SCHEMA = DATABASE()";
  if (!table) return sql;
  sql += " AND TABLE_NAME = ";
  if (!appendQuoted(target.handle(), *table, sql))
    throw DbError(err::kTypeMismatch, "the client library could not quote a table name");
  return sql;
}

// NULL becomes an empty string. Lower-casing here is what lets the later lookups compare with
// plain equality.
std::string text(const std::optional<std::string>& value) { return value ? lowerCase(*value) : std::string(); }

// Rows ordered by table, key and position come in as one key after the other.
void addPart(std::vector<HeldKeys::Key>& keys, const std::string& name, const std::string& column) {
  // Only the last key is looked at, so rows out of order would split one key into several entries.
  if (keys.empty() || keys.back().name != name) keys.push_back({name, {}, false, {}});
  keys.back().columns.push_back(column);
}

// Order counts: (a, b) does not match (b, a). Held columns are in lower case, so `columns` must be
// lowered first.
bool sameColumns(const HeldKeys::Key& key, const std::vector<std::string>& columns) { return key.columns == columns; }

std::string columnText(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) out += (out.empty() ? "" : ", ") + quoted(c);
  return out;
}

std::vector<std::string> lowered(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(lowerCase(n));
  return out;
}

// The plan's key columns by destination name; the first one the table lacks, if any.
std::vector<std::string> keyColumns(const DestinationNames& names, const std::vector<KeyColumn>& columns) {
  std::vector<std::string> out;
  for (const KeyColumn& c : columns) out.push_back(names.columns.at(c.position));
  return out;
}

// The first absent column comes back in the plan's own spelling, since it goes into a message.
std::optional<std::string> absentColumn(const HeldKeys& held, const std::vector<std::string>& columns) {
  for (const std::string& c : columns)
    if (!held.columns.count(lowerCase(c))) return c;
  return std::nullopt;
}

const HeldKeys::Key* byName(const std::vector<HeldKeys::Key>& keys, const std::string& name) {
  const std::string lower = lowerCase(name);
  for (const HeldKeys::Key& k : keys)
    if (k.name == lower) return &k;
  return nullptr;
}

}  // namespace

// Every table with columns gets an entry, even one without any key. The result is keyed in lower
// case, so a lookup must lower its table name too.
std::map<std::string, HeldKeys> readHeldKeys(MyConnection& target, const std::optional<std::string>& table) {
  std::map<std::string, HeldKeys> out;
  const std::string where = tableCondition(target, table);
  std::vector<std::optional<std::string>> row;
  MyResult columns = target.query("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS" + where);
  while (columns.next(row)) out[text(row[0])].columns.insert(text(row[1]));
  MyResult indexes = target.query(
      "SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME FROM information_schema.STATISTICS" + where +
      " ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX");
  while (indexes.next(row)) {
    std::vector<HeldKeys::Key>& keys = out[text(row[0])].indexes;
    addPart(keys, text(row[1]), text(row[3]));
    // Set again for each column of the index, to the same value, as NON_UNIQUE belongs to the
    // index as a whole.
    keys.back().unique = row[2] && *row[2] == "0";
  }
  // KEY_COLUMN_USAGE lists primary and unique keys as well; the test on REFERENCED_TABLE_NAME
  // leaves only the foreign keys.
  MyResult keys = target.query(
      "SELECT TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_TABLE_NAME FROM information_schema.KEY_COLUMN_USAGE" +
      where + " AND REFERENCED_TABLE_NAME IS NOT NULL ORDER BY TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION");
  while (keys.next(row)) {
    std::vector<HeldKeys::Key>& fks = out[text(row[0])].foreignKeys;
    addPart(fks, text(row[1]), text(row[2]));
    fks.back().referencedTable = text(row[3]);
  }
  return out;
}

// `held` must be the entry of the plan's own destination table. A key whose columns are not all
// there goes to `cannot` as text, so no statement bound to fail for that reason is handed on.
MissingKeys missingKeys(const TablePlan& plan, const HeldKeys& held) {
  MissingKeys missing;
  const SourceTable& source = plan.source;
  const DestinationNames& names = plan.names;
  const auto cannot = [&](const std::string& what, const std::string& column) {
    missing.cannot.push_back(what + " is missing and cannot be created: the table has no column " + quoted(column));
  };
  // MySQL names every primary key PRIMARY, so the name alone finds it. One over other columns also
  // counts as present, as a table can have only one.
  if (source.primaryKey && !byName(held.indexes, "primary")) {
    const std::vector<std::string> columns = keyColumns(names, source.primaryKey->columns);
    if (const auto absent = absentColumn(held, columns))
      cannot("the primary key (" + columnText(columns) + ")", *absent);
    else
      missing.primaryKey = "ALTER TABLE " + quoted(names.table) + " ADD PRIMARY KEY (" + columnText(columns) + ")";
  }
  for (const IndexStatement& index : indexStatements(source, names, plan.design, &plan.carried)) {
    const auto sourceIndex = std::find_if(source.indexes.begin(), source.indexes.end(),
                                          [&](const SourceIndex& s) { return indexName(names, s) == index.name; });
    // An expression index is known by its name alone; one over columns by its columns, so that one
    // of its name over others is no stand-in (creating it then fails, naming it).
    if (index.clause.empty() || sourceIndex == source.indexes.end()) {
      if (!byName(held.indexes, index.name)) missing.indexes.push_back(index);
      continue;
    }
    const std::vector<std::string> columns = keyColumns(names, sourceIndex->columns);
    const bool unique = index.clause.starts_with("UNIQUE");
    const std::vector<std::string> lower = lowered(columns);
    // The name plays no part here. A held unique index on (a, b) satisfies a plain one planned on
    // (a, b), but a held plain index does not satisfy a planned UNIQUE one, which is then added.
    if (std::any_of(held.indexes.begin(), held.indexes.end(),
                    [&](const HeldKeys::Key& k) { return sameColumns(k, lower) && (k.unique || !unique); }))
      continue;
    if (const auto absent = absentColumn(held, columns))
      cannot("index " + quoted(index.name) + " (" + columnText(columns) + ")", *absent);
    else
      missing.indexes.push_back(index);
  }
  const std::vector<ForeignKeyStatement> keys = foreignKeyStatements(source, names, &plan.carried);
  // Statement i is paired with source foreign key i, so both lists must keep the same order; the
  // second bound keeps the index inside the source's list.
  for (size_t i = 0; i < keys.size() && i < source.foreignKeys.size(); ++i) {
    const ForeignKeyStatement& key = keys[i];
    if (byName(held.foreignKeys, key.name)) continue;
    const std::vector<std::string> columns = keyColumns(names, source.foreignKeys[i].columns);
    const std::vector<std::string> lower = lowered(columns);
    const std::string referenced = lowerCase(key.referencedTable);
    // A foreign key under another name still counts when its columns, in order, and its referenced
    // table agree, so the run does not add a duplicate.
    if (std::any_of(held.foreignKeys.begin(), held.foreignKeys.end(), [&](const HeldKeys::Key& k) {
          return sameColumns(k, lower) && k.referencedTable == referenced;
        }))
      continue;
    if (const auto absent = absentColumn(held, columns))
      cannot("foreign key " + quoted(key.name) + " (" + columnText(columns) + ")", *absent);
    else
      missing.foreignKeys.push_back(key);
  }
  return missing;
}

// Entries of `cannot` get no line here. The result is empty when there is nothing to add.
std::vector<std::string> missingKeyLines(const MissingKeys& missing) {
  std::vector<std::string> lines;
  if (missing.primaryKey) lines.push_back("the primary key is missing: it is added");
  for (const IndexStatement& index : missing.indexes)
    lines.push_back("index " + quoted(index.name) + " is missing: it is created after the rows");
  for (const ForeignKeyStatement& key : missing.foreignKeys)
    lines.push_back("foreign key " + quoted(key.name) + " is missing: it is added once every table is done");
  return lines;
}

}  // namespace qb
