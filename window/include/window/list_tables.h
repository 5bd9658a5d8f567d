#pragma once

#include <string>
#include <vector>

#include "db/connection_string.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "engine/listing.h"
#include "window/ports.h"

namespace qb {

// What the listing needs of the window: the connection boxes, the hidden string boxes, the list, and
// its events while a server is being reached.
class TableListPort : public WaitPort {
 public:
  virtual ConnectionBoxes sourceBoxes() const = 0;
  virtual ConnectionBoxes targetBoxes() const = 0;
  // fCnnStr0 / fCnnStr1: written on every click, read back for the openings.
  virtual void setConnectionStrings(const std::string& source, const std::string& target) = 0;
  virtual std::string sourceConnectionString() const = 0;
  virtual std::string targetConnectionString() const = 0;

  virtual void clearTables() = 0;
  // Adds a row with the "TABLE" icon showing the table's name and its count, if it has one, and
  // keeps the table beside the row for the run; returns the row's index.
  virtual int addTable(const ListedTable& table) = 0;
  virtual void selectTable(int row) = 0;
};

// "1:List Tables" after the pointer is set: builds and stores both strings, closes both connections,
// opens the source then the destination, and lists the source's tables with their row counts, all selected. Reports every
// failure itself ("Postgresql Error n", "MySQL Error n", "Error n") and always returns. The openings
// yield to the list while they wait; a stop asked for meanwhile abandons them, both connections closed
// and no box shown.
void ListTables(PgConnection& cnnSource, MyConnection& cnnTarget, TableListPort& list, MessagePort& messages);

}  // namespace qb
