/*
 * Runs the whole check in two passes over the selected tables. The facts they share, such as the
 * destination's settings, tables and held keys, are read first into one CheckTarget. The first
 * pass plans each table from the source; the second checks each plan, and needs the first to be
 * over, because the selected tables and the run's destination names decide how a foreign key to
 * another table is judged. A failure to read shared facts about tables or keys ends the check with
 * CheckUnreadable, while a failure on one table becomes a finding and the rest go on.
 */
#include "engine/check_session.h"

#include <algorithm>
#include <set>

#include "convert/foreign_key_script.h"
#include "convert/names.h"
#include "convert/row_size.h"
#include "db/schema_objects.h"
#include "engine/check_conventions.h"
#include "engine/check_server.h"
#include "engine/claimed_names.h"
#include "engine/planning.h"

namespace qb {

namespace {

DestinationTables destinationTables(MyConnection& target) {
  std::vector<std::optional<std::string>> row;
  MyResult folding = target.query("SELECT @@lower_case_table_names");
  // The flag is true for the settings 1 and 2, under which the server compares table names without
  // regard to case. A setting of 0, a NULL or no row gives false.
  DestinationTables tables(folding.next(row) && row.size() == 1 && row[0] && *row[0] != "0");
  MyResult columns =
      target.query("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()");
  while (columns.next(row))
    if (row.size() == 2 && row[0] && row[1]) tables.add(*row[0], *row[1]);
  // Both schema conditions are needed: a key of this database that references a table in another
  // one is left out, as its parent is not among the tables read above.
  MyResult keys = target.query(
      "SELECT TABLE_NAME, CONSTRAINT_NAME, REFERENCED_TABLE_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS "
      "WHERE CONSTRAINT_SCHEMA = DATABASE() AND UNIQUE_CONSTRAINT_SCHEMA = DATABASE()");
  while (keys.next(row))
    if (row.size() == 3 && row[0] && row[1] && row[2]) tables.addReference(*row[0], *row[1], *row[2]);
  return tables;
}

// The InnoDB record limit of the destination's page size, and whether it refuses a table past it.
void readInnodb(MyConnection& target, CheckTarget& check) {
  MyResult innodb = target.query("SELECT @@innodb_page_size, @@innodb_strict_mode");
  std::vector<std::optional<std::string>> row;
  // Without a full row both fields keep the values they had. definitionFindings tests the record
  // size only for a limit above 0.
  if (innodb.next(row) && row.size() == 2 && row[0] && row[1]) {
    check.innodbRecordLimit = innodbRecordLimit(std::stoll(*row[0]));
    check.innodbStrict = *row[1] != "0";
  }
}

// The names (in lower case) of the destination's foreign keys on tables the run does not make: a key
// of the run so named takes a suffix.
std::set<std::string> keyNamesBeside(MyConnection& target, const std::vector<std::string>& runTables) {
  const std::set<std::string> ours(runTables.begin(), runTables.end());
  std::set<std::string> names;
  // MySQL wants a foreign key's name to be unique in the database, not just in its table, so a key
  // on an unrelated table can clash with one of the run.
  MyResult keys = target.query(
      "SELECT TABLE_NAME, CONSTRAINT_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = DATABASE()");
  std::vector<std::optional<std::string>> row;
  while (keys.next(row))
    if (row.size() == 2 && row[0] && row[1] && !ours.count(*row[0])) names.insert(lowerCase(*row[1]));
  return names;
}

// The views, functions, procedures and unowned sequences of the schemas the planned tables are in.
std::vector<LeftBehind> schemaLeftBehind(PgConnection& source, const std::vector<std::optional<TablePlan>>& plans) {
  std::vector<std::string> schemas;
  // Each schema is listed once, in the order the tables first name it. A table that could not be
  // planned adds none.
  for (const std::optional<TablePlan>& plan : plans)
    if (plan && std::find(schemas.begin(), schemas.end(), plan->source.schema) == schemas.end())
      schemas.push_back(plan->source.schema);
  std::vector<LeftBehind> out;
  for (const SchemaObject& object : readSchemaObjects(source, schemas)) out.push_back(leftBehindOf(object));
  return out;
}

}  // namespace

Finding unreadableFinding(const DbError& e) {
  return {"", "the check could not read the table: " + failureText(e.number(), e.description()), std::nullopt, {}};
}

CheckRecord runCheck(PgConnection& source, MyConnection& target, const CheckSettings& settings) {
  CheckTarget check;
  check.session = destinationOf(target, settings.conventions);
  // Names such as Orders and orders are two tables in PostgreSQL but one on a destination that
  // folds case. The clashes are worked out over the whole list, before any plan is read with this
  // session.
  if (settings.conventions.spelling == Spelling::Source && target.settings().foldsTableNames) {
    std::vector<std::string> listed;
    for (const CheckSettings::Table& table : settings.tables) listed.push_back(table.listed);
    check.session.conventions.tableNames = caseClashNames(listed);
  }
  // One number that rules can compare: PostgreSQL 14.5 gives 140005, which is past the 140000 from
  // which numeric has infinities.
  check.sourceVersion = PQserverVersion(source.handle());
  const char* encoding = PQparameterStatus(source.handle(), "server_encoding");
  check.sourceAscii = encoding && std::string(encoding) == "SQL_ASCII";
  check.createsTables = settings.mode != Mode::Empty;
  check.replacesTables = settings.mode == Mode::Drop;
  check.addsColumns = settings.mode == Mode::AddColumns;
  check.copiesRows = settings.data;
  check.writesForeignKeys = settings.foreignKeys;
  check.writesIndexes = settings.indexes;
  try {
    readInnodb(target, check);
  } catch (const DbError& e) {
    throw CheckUnreadable("the destination's InnoDB settings", e);
  }
  try {
    check.destination = destinationTables(target);
    // createsTables is true for AddColumns too, so that mode has to be named: its tables may exist
    // already and hold keys.
    if (!check.createsTables || check.addsColumns) check.heldKeys = readHeldKeys(target);
  } catch (const DbError& e) {
    throw CheckUnreadable("the destination's tables", e);
  }

  // Every table is planned before any is checked; a table whose destination name an earlier one
  // took keeps that as a finding.
  CheckRecord record;
  SelectedTables selected;
  ClaimedNames claimed(check.session.conventions);
  for (const CheckSettings::Table& table : settings.tables) {
    CheckedTable& t = record.tables.emplace_back();
    t.table = table.listed;
    // The finding does not stop the planning: the table is still read and checked under the name
    // it wanted.
    if (const std::optional<DbError> taken = claimed.claim(table.listed))
      t.check.findings.push_back({"", taken->description(), std::nullopt, {}});
    try {
      // The plan is read before emplace_back adds anything, so a failed read leaves no element and
      // the handler adds an empty one. That keeps plans and tables the same length, and the second
      // pass pairs them by index.
      const SourceTable& read = record.plans.emplace_back(readTablePlan(source, table.ref, check.session)).value().source;
      selected.insert({read.schema, read.name});
    } catch (const DbError& e) {
      record.plans.emplace_back();
      t.check.findings.push_back(unreadableFinding(e));
    }
  }
  for (const std::optional<TablePlan>& plan : record.plans)
    if (plan) check.runTables.push_back(plan->names.table);
  try {
    record.schemaNotConverted = schemaLeftBehind(source, record.plans);
  } catch (const DbError& e) {
    throw CheckUnreadable("the source's views and functions", e);
  }
  // The foreign keys' names so far, in lower case, as the run gives them.
  std::set<std::string> keyNames;
  if (check.writesForeignKeys) {
    try {
      keyNames = keyNamesBeside(target, check.runTables);
    } catch (const DbError& e) {
      throw CheckUnreadable("the destination's foreign keys", e);
    }
  }

  for (size_t i = 0; i < record.tables.size(); ++i) {
    if (!record.plans[i]) continue;
    CheckedTable& t = record.tables[i];
    try {
      TableCheck found = checkTable(source, *record.plans[i], check, selected);
      // t.check is replaced below, so what the first pass found is carried over, ahead of the new
      // findings.
      found.findings.insert(found.findings.begin(), t.check.findings.begin(), t.check.findings.end());
      if (check.writesForeignKeys) {
        const TablePlan& plan = *record.plans[i];
        std::vector<ForeignKeyStatement> keys = foreignKeyStatements(plan.source, plan.names, &plan.carried);
        for (const RenamedObject& r : distinguishForeignKeys({&keys}, keyNames))
          found.findings.push_back({"", "foreign key " + quoted(r.sourceName) + " becomes " + quoted(r.name) + ": " + r.reason,
                                    std::nullopt, {}, Severity::Changes});
        // The names as they stand after the renaming are kept for the tables to come. Of two
        // tables that both have a key fk_owner, the earlier one in the list keeps the name and the
        // later one's key is renamed.
        for (const ForeignKeyStatement& key : keys) keyNames.insert(lowerCase(key.name));
      }
      // Assigned only once the table's queries are done. If one of them throws, t.check still
      // holds the first pass's findings and the handler adds the error to them.
      t.check = std::move(found);
      t.notConverted = record.plans[i]->carried.leftBehind;
      for (const Change& c : record.plans[i]->carried.changes)
        if (changeApplies(c, check.createsTables, check.writesIndexes, check.copiesRows)) t.changes.push_back(c);
    } catch (const DbError& e) {
      t.check.findings.push_back(unreadableFinding(e));
    }
  }
  try {
    RunSettings run;
    run.mode = settings.mode;
    run.data = settings.data;
    // Stored before the ordering is asked for, so a failure there adds a finding to these and the
    // tables' results are kept.
    record.destinationServer = destinationServerFindings(target, run);
    if (check.createsTables)
      if (std::optional<Finding> f = orderingFinding(source, check.session)) record.destinationServer.push_back(std::move(*f));
  } catch (const DbError& e) {
    record.destinationServer.push_back(unreadableFinding(e));
  }
  return record;
}

}  // namespace qb
