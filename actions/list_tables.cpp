#include "actions/list_tables.h"

#include "db/catalogue.h"
#include "db/error.h"
#include "db/rowset.h"

namespace qb {

namespace {

constexpr size_t kNamePosition = 2;
constexpr size_t kTypePosition = 3;

// Tables whose names begin with "MSys" are the system tables of a desktop database and are never
// offered; the test is case-sensitive, so "msys..." is an ordinary table.
bool listable(const Rowset& tables) {
  const auto& name = tables.field(kNamePosition);
  const auto& type = tables.field(kTypePosition);
  return type && *type == "TABLE" && name && !name->starts_with("MSys");
}

void fillList(PgConnection& cnnSource, TableListPort& list) {
  list.clearTables();
  Rowset tables = tablesRowset(cnnSource);
  while (!tables.eof()) {
    if (listable(tables)) {
      const std::string& name = tables.text("TABLE_NAME");
      const int row = list.addTable(name);
      list.setTableCount(row, countRows(cnnSource, name));
      list.selectTable(row);
    }
    tables.moveNext();
  }
}

}  // namespace

std::vector<std::string> ListedTableNames(PgConnection& cnnSource) {
  std::vector<std::string> names;
  for (Rowset tables = tablesRowset(cnnSource); !tables.eof(); tables.moveNext())
    if (listable(tables)) names.push_back(tables.text("TABLE_NAME"));
  return names;
}

void ListTables(PgConnection& cnnSource, MyConnection& cnnTarget, TableListPort& list, MessagePort& messages) {
  list.setConnectionStrings(buildSourceString(list.sourceBoxes()), buildTargetString(list.targetBoxes()));

  // Every click starts over with what the boxes show now: connections left from an earlier click
  // would otherwise keep serving databases the window no longer names, or a server that was lost.
  cnnSource.close();
  cnnTarget.close();
  try {
    try {
      cnnSource.open(list.sourceConnectionString(), list);
    } catch (const DbError& e) {
      showFailure(messages, e, "Postgresql Error ");
      return;
    }

    try {
      cnnTarget.open(list.targetConnectionString(), list);
    } catch (const DbError& e) {
      // Closed again so that the next click retries both openings.
      cnnSource.close();
      showFailure(messages, e, "MySQL Error ");
      return;
    }
  } catch (const RunStopped&) {
    // The window is closing while a server is being reached: nothing to report, nothing kept.
    cnnSource.close();
    return;
  }

  try {
    fillList(cnnSource, list);
  } catch (const DbError& e) {
    // Rows listed so far stay, the failed one without its count and unselected.
    showFailure(messages, e);
    messages.setPointer(Pointer::Default);
  }
}

}  // namespace qb
