/*
 * Declares the window as the meeting point of widgets and work. The listing and the conversion see
 * it only through the port interfaces it implements: they read boxes and rows from it and write
 * statuses, script text and progress back. Both work on the two connections it owns, so a listing
 * has to open them before a conversion can use them. Long work calls yield() to let events in and
 * then asks stopRequested(), which is how closing the window reaches code that is still running.
 */
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <vector>

#include "window/conversion_port.h"
#include "window/list_tables.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "ui/icons.h"
#include "ui/window_seams.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb {

// The one window: the controls, both connections, and the handlers that hand the work to the
// listing, the conversion engine and the script runner.
class Form1 : public QWidget, public ConversionPort, public TableListPort {
  Q_OBJECT

 public:
  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // Replaces the boxes and the browser. Both functions should be filled in, as calling an empty
  // std::function throws std::bad_function_call.
  void setSeams(ui::WindowSeams seams) { seams_ = std::move(seams); }
  const ui::ImageList& imageList() const { return ImageList1; }

  // MessagePort
  void showMessage(const std::string& text, const std::string& title, MessageIcon icon) override;
  void setPointer(Pointer pointer) override;

  // TableListPort
  ConnectionBoxes sourceBoxes() const override;
  // Read on each listing click, so edits to the boxes take effect only with the next listing.
  ConnectionBoxes targetBoxes() const override;
  void setConnectionStrings(const std::string& source, const std::string& target) override;
  std::string sourceConnectionString() const override;
  std::string targetConnectionString() const override;
  void clearTables() override;
  // The returned index is what selectTable() and the status calls take. A row and its entry in
  // listed_ must be added and cleared together, or listedTable() would answer for another table.
  int addTable(const ListedTable& table) override;
  void selectTable(int row) override;

  // ConversionPort
  int tableRowCount() const override;
  // The table's row count is empty when counting failed; a conversion of such a row ends with a
  // type mismatch error.
  ListedTable listedTable(int row) const override;
  bool tableSelected(int row) const override;
  void setTableStatus(int row, const std::string& text) override;
  void scrollToTable(int row) override;
  bool schemaChecked() const override;
  bool addColumnsChecked() const override;
  bool eraseChecked() const override;
  bool copyChecked() const override;
  void appendSchemaText(const std::string& text) override;
  void appendIndexText(const std::string& text) override;
  void appendConstraintText(const std::string& text) override;
  void setProgress(int value) override;
  // Events handled here may change the selection or ask for a close before the call returns, so
  // callers must not rely on row state read earlier. This one override serves both the listing's
  // and the conversion's interface.
  void yield() override;
  bool stopRequested() const override { return closeRequested_; }

 protected:
  // Can arrive from inside yield(), while a run further up the stack still uses this window and
  // its connections.
  void closeEvent(QCloseEvent* event) override;

 private:
  void createControls();
  void connectHandlers();
  // Runs one button's work unless other work is under way (a conversion lets clicks through at
  // its yields); a close asked for meanwhile completes once the work has unwound.
  template <class Work>
  void exclusive(Work work);
  // A row of lvwTables; DbError for a row that is not there.
  QTreeWidgetItem* tableRow(int row) const;

  void btnList_Click();
  void btnMigrate_Click();
  void btnApplyConstraints_Click();
  void btnApplyIndexes_Click();
  void Command2_Click();

  // Listing closes and reopens both connections on every click, so neither may be in use by other
  // work at that moment.
  PgConnection cnnSource;
  MyConnection cnnTarget;
  ui::ImageList ImageList1;
  ui::WindowSeams seams_;

  bool busy_ = false;
  // Reported by stopRequested(); ApplyScript, for one, answers it by throwing RunStopped from
  // between two statement results.
  bool closeRequested_ = false;
  bool closePending_ = false;
  bool hourglass_ = false;
  QElapsedTimer sinceYield_;

  // Control pointers start out null, so no port method that touches a control may run before they
  // are assigned.
  QGroupBox* Frame2 = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* sHost = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* sPort = nullptr;
  QLabel* Label7 = nullptr;
  QLineEdit* sDatabase = nullptr;
  QLabel* Label6 = nullptr;
  QLineEdit* sUserName = nullptr;
  QLabel* lAccessPassword = nullptr;
  QLineEdit* sPwd = nullptr;

  QGroupBox* Frame1 = nullptr;
  QLabel* lblIn = nullptr;
  QLineEdit* tHost = nullptr;
  QLabel* lblOut = nullptr;
  QLineEdit* tPort = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* tDatabase = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* tPgUserName = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* tPgPwd = nullptr;

  QPushButton* Command2 = nullptr;
  QPushButton* btnList = nullptr;
  QCheckBox* chkSchema = nullptr;
  QCheckBox* chkAddColumns = nullptr;
  QCheckBox* chkErase = nullptr;
  QCheckBox* chkCopy = nullptr;
  QPushButton* btnMigrate = nullptr;
  QLineEdit* fCnnStr1 = nullptr;
  QLineEdit* fCnnStr0 = nullptr;
  QPushButton* btnApplyConstraints = nullptr;
  QPushButton* btnApplyIndexes = nullptr;

  QLabel* lblTaables = nullptr;
  QTreeWidget* lvwTables = nullptr;
  std::vector<ListedTable> listed_;  // beside lvwTables' rows, in their order
  QLabel* lblProgress = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* lblSchema = nullptr;
  QPlainTextEdit* txtData = nullptr;
  QLabel* lblConstraints = nullptr;
  QPlainTextEdit* txtConstraints = nullptr;
  QLabel* lblIndexes = nullptr;
  QPlainTextEdit* txtIndexes = nullptr;
};

}  // namespace qb
