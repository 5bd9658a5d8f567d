#include "ui/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "window/apply_script.h"
#include "window/run.h"
#include "db/error.h"
#include "ui/text_area.h"

namespace qb {
namespace {

// The engine yields every tenth copied row; letting events run more often than this only slows
// the copy down without making the window any livelier.
constexpr qint64 kYieldIntervalMs = 15;

QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }
std::string text(const QLineEdit* box) { return box->text().toStdString(); }

}  // namespace

Form1::Form1(QWidget* parent) : QWidget(parent), ImageList1(ui::makeImageList()), seams_(ui::desktopSeams(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kAppTitle));
  setWindowIcon(ui::productIcon());
  setFixedSize(566, 532);
  // The layout was drawn for a narrow 8-point face at 96 dpi, 11 pixels high; wider or larger faces
  // clip the captions. Without any of these families the desktop's own face is used.
  QFont face = font();
  face.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                    QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
  face.setPixelSize(11);
  setFont(face);
  createControls();
  connectHandlers();
}

Form1::~Form1() { setPointer(Pointer::Default); }

void Form1::connectHandlers() {
  connect(btnList, &QPushButton::clicked, this, &Form1::btnList_Click);
  connect(btnMigrate, &QPushButton::clicked, this, &Form1::btnMigrate_Click);
  connect(btnApplyConstraints, &QPushButton::clicked, this, &Form1::btnApplyConstraints_Click);
  connect(btnApplyIndexes, &QPushButton::clicked, this, &Form1::btnApplyIndexes_Click);
  connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
}

template <class Work>
void Form1::exclusive(Work work) {
  if (busy_) return;
  busy_ = true;
  try {
    work();
  } catch (const std::exception& e) {
    // The handlers report their own failures; anything else must not unwind through Qt's event
    // loop, which would end the program with the user's work in the boxes.
    setPointer(Pointer::Default);
    showFailure(*this, DbError(err::kProviderFailure, e.what()));
  }
  busy_ = false;
  if (closePending_) close();
}

void Form1::btnList_Click() {
  exclusive([this] {
    setPointer(Pointer::Hourglass);
    ListTables(cnnSource, cnnTarget, *this, *this);
    setPointer(Pointer::Default);
  });
}

void Form1::btnMigrate_Click() {
  exclusive([this] { RunConversion(cnnSource, cnnTarget, *this); });
}

void Form1::btnApplyConstraints_Click() {
  exclusive([this] { ApplyScript(cnnTarget, ui::areaText(*txtConstraints), *this, *this); });
}

void Form1::btnApplyIndexes_Click() {
  exclusive([this] { ApplyScript(cnnTarget, ui::areaText(*txtIndexes), *this, *this); });
}

// Not guarded: closing is never refused, and while work runs it is only deferred (closeEvent).
void Form1::Command2_Click() { close(); }

void Form1::closeEvent(QCloseEvent* event) {
  closeRequested_ = true;
  if (busy_) {
    // The running work stops at its next yield; the window closes once it has unwound.
    closePending_ = true;
    event->ignore();
    return;
  }
  seams_.openHomePage(QUrl(QStringLiteral(QB_HOME_PAGE)));
  event->accept();
}

void Form1::showMessage(const std::string& text, const std::string& title, MessageIcon icon) {
  seams_.showMessage(qs(text), qs(title), icon);
}

// The pointer is a setting, not a stack: setting the hourglass twice needs one reset.
void Form1::setPointer(Pointer pointer) {
  const bool wanted = pointer == Pointer::Hourglass;
  if (wanted == hourglass_) return;
  if (wanted)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
  hourglass_ = wanted;
}

ConnectionBoxes Form1::sourceBoxes() const {
  return {text(sHost), text(sPort), text(sDatabase), text(sUserName), text(sPwd)};
}

ConnectionBoxes Form1::targetBoxes() const {
  return {text(tHost), text(tPort), text(tDatabase), text(tPgUserName), text(tPgPwd)};
}

void Form1::setConnectionStrings(const std::string& source, const std::string& target) {
  fCnnStr0->setText(qs(source));
  fCnnStr1->setText(qs(target));
}

std::string Form1::sourceConnectionString() const { return text(fCnnStr0); }
std::string Form1::targetConnectionString() const { return text(fCnnStr1); }

void Form1::clearTables() {
  lvwTables->clear();
  listed_.clear();
}

int Form1::addTable(const ListedTable& table) {
  auto* item = new QTreeWidgetItem(lvwTables, {qs(table.name), table.rows ? QString::number(*table.rows) : QString()});
  item->setIcon(0, ImageList1.icon(QStringLiteral("TABLE")));
  listed_.push_back(table);
  return lvwTables->indexOfTopLevelItem(item);
}

QTreeWidgetItem* Form1::tableRow(int row) const {
  QTreeWidgetItem* item = lvwTables->topLevelItem(row);
  if (!item) throw errorFor(err::kIndexOutOfBounds);
  return item;
}

void Form1::selectTable(int row) { tableRow(row)->setSelected(true); }

int Form1::tableRowCount() const { return lvwTables->topLevelItemCount(); }
ListedTable Form1::listedTable(int row) const {
  tableRow(row);  // DbError for a row that is not there, as for every other column
  return listed_.at(static_cast<size_t>(row));
}
bool Form1::tableSelected(int row) const { return tableRow(row)->isSelected(); }
void Form1::setTableStatus(int row, const std::string& text) { tableRow(row)->setText(2, qs(text)); }
void Form1::scrollToTable(int row) { lvwTables->scrollToItem(tableRow(row)); }

bool Form1::schemaChecked() const { return chkSchema->isChecked(); }
bool Form1::addColumnsChecked() const { return chkAddColumns->isChecked(); }
bool Form1::eraseChecked() const { return chkErase->isChecked(); }
bool Form1::copyChecked() const { return chkCopy->isChecked(); }

void Form1::appendSchemaText(const std::string& text) { ui::appendAreaText(*txtData, text); }
void Form1::appendIndexText(const std::string& text) { ui::appendAreaText(*txtIndexes, text); }
void Form1::appendConstraintText(const std::string& text) { ui::appendAreaText(*txtConstraints, text); }

void Form1::setProgress(int value) {
  if (value < ProgressBar1->minimum() || value > ProgressBar1->maximum())
    throw errorFor(err::kInvalidPropertyValue);
  ProgressBar1->setValue(value);
}

void Form1::yield() {
  if (sinceYield_.isValid() && sinceYield_.elapsed() < kYieldIntervalMs) return;
  QApplication::processEvents();
  sinceYield_.start();
}

}  // namespace qb
