#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "window/conversion_port.h"
#include "db/error.h"
#include "window/list_tables.h"

namespace qb::test {

// A window without a screen: records boxes, statuses, area texts and progress values.
struct FakeWindow : ConversionPort, TableListPort {
  struct Box {
    std::string text, title;
    MessageIcon icon;
  };
  struct Row {
    Row(std::string name, std::optional<int64_t> count, std::string status, bool selected, std::string schema = {})
        : name(std::move(name)), count(count), status(std::move(status)), selected(selected), schema(std::move(schema)) {}
    std::string name;
    std::optional<int64_t> count;  // none: the listing could not count it
    std::string status;
    bool selected;
    std::string schema;
  };

  // Connection boxes and hidden string boxes
  ConnectionBoxes source, target;
  std::string cnnStr0, cnnStr1;
  // List, check boxes, areas, bar
  std::vector<Row> rows;
  bool schema = true, addColumns = false, erase = false, copy = true;
  std::string txtData, txtIndexes, txtConstraints;
  int progress = 0;
  std::vector<int> progressValues;  // every value the bar accepted
  std::vector<Box> boxes;
  std::vector<Pointer> pointers;
  int yields = 0;
  bool stop = false;
  std::function<void()> onYield;  // runs at each yield (to change boxes or request a stop mid-run)
  std::function<void(const Box&)> onBox;  // runs when a box is shown (to inspect state while it is open)

  // MessagePort
  void showMessage(const std::string& text, const std::string& title, MessageIcon icon) override {
    boxes.push_back({text, title, icon});
    if (onBox) onBox(boxes.back());
  }
  void setPointer(Pointer p) override { pointers.push_back(p); }

  // TableListPort
  ConnectionBoxes sourceBoxes() const override { return source; }
  ConnectionBoxes targetBoxes() const override { return target; }
  void setConnectionStrings(const std::string& s, const std::string& t) override { cnnStr0 = s, cnnStr1 = t; }
  std::string sourceConnectionString() const override { return cnnStr0; }
  std::string targetConnectionString() const override { return cnnStr1; }
  void clearTables() override { rows.clear(); }
  int addTable(const ListedTable& table) override {
    rows.push_back({table.name, table.rows, "", false, table.schema});
    return static_cast<int>(rows.size()) - 1;
  }
  void selectTable(int row) override { rows.at(row).selected = true; }

  // ConversionPort
  int tableRowCount() const override { return static_cast<int>(rows.size()); }
  ListedTable listedTable(int row) const override {
    const Row& r = rows.at(row);
    return {r.schema, r.name, r.count};
  }
  bool tableSelected(int row) const override { return rows.at(row).selected; }
  void setTableStatus(int row, const std::string& text) override { rows.at(row).status = text; }
  void scrollToTable(int) override {}
  bool schemaChecked() const override { return schema; }
  bool addColumnsChecked() const override { return addColumns; }
  bool eraseChecked() const override { return erase; }
  bool copyChecked() const override { return copy; }
  void appendSchemaText(const std::string& text) override { txtData += text; }
  void appendIndexText(const std::string& text) override { txtIndexes += text; }
  void appendConstraintText(const std::string& text) override { txtConstraints += text; }
  void setProgress(int value) override {
    if (value < 0 || value > 100) throw errorFor(err::kInvalidPropertyValue);
    progress = value;
    progressValues.push_back(value);
  }
  void yield() override {
    ++yields;
    if (onYield) onYield();
  }
  bool stopRequested() const override { return stop; }

  // Adds a selected row as a listing would.
  void addListedRow(const std::string& name, std::optional<int64_t> count) { rows.push_back({name, count, "", true}); }
};

}  // namespace qb::test
