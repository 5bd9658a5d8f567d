#include "window/list_tables.h"

#include "db/error.h"
#include "engine/listing.h"

namespace qb {

namespace {

void fillList(PgConnection& cnnSource, TableListPort& list) {
  list.clearTables();
  for (ListedTable table : ListedTables(cnnSource)) {
    try {
      table.rows = countListedRows(cnnSource, table);
    } catch (const DbError&) {
      // Listed without its count and unselected; the listing ends here.
      list.addTable(table);
      throw;
    }
    list.selectTable(list.addTable(table));
  }
}

}  // namespace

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
