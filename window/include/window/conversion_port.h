#pragma once

#include <string>

#include "copy/progress.h"
#include "engine/listing.h"
#include "window/ports.h"

namespace qb {

// What a conversion run needs of the window. Form1 implements it; tests fake it.
class ConversionPort : public MessagePort, public CopyProgress {
 public:
  // lvwTables, read afresh at every row: rows and selections may change during a table's yields.
  virtual int tableRowCount() const = 0;
  virtual ListedTable listedTable(int row) const = 0;  // what the listing put in the row
  virtual bool tableSelected(int row) const = 0;
  virtual void setTableStatus(int row, const std::string& text) = 0;  // sub-item 2
  virtual void scrollToTable(int row) = 0;

  // Check boxes, read each time a phase begins.
  virtual bool schemaChecked() const = 0;
  virtual bool addColumnsChecked() const = 0;
  virtual bool eraseChecked() const = 0;
  virtual bool copyChecked() const = 0;

  // Script areas: the text is appended to what the area holds.
  virtual void appendSchemaText(const std::string& text) = 0;  // txtData
  virtual void appendIndexText(const std::string& text) = 0;   // txtIndexes
  virtual void appendConstraintText(const std::string& text) = 0;  // txtConstraints
};

}  // namespace qb
