/*
 * Builds the child widgets of the main window from tables of places, captions and starting values,
 * and stores each one in its Form1 member. The constructor calls createControls after setting the
 * font and before connectHandlers, which needs the button pointers it fills in. Frames come first
 * because labels and text boxes are placed inside them. No tab order is set, so Tab follows the
 * order of creation, and where siblings overlap the later one lies on top.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/form1.h"

namespace qb {
namespace {

// Places are kept in twips as the layout was drawn; 15 twips make one pixel at 96 dpi.
int px(int twips) { return qRound(twips / 15.0); }

// Left and top count from the parent's corner, so a control listed for a frame moves with that
// frame. Each value is rounded to pixels by itself: 6615 by 975 twips gives 441 by 65 pixels.
struct Place {
  int left, top, width, height;
  QRect pixels() const { return {px(left), px(top), px(width), px(height)}; }
};

// The parent of a label or text box; parentOf turns it into the widget.
enum class In { Window, Frame2, Frame1 };

// The parent owns the new widget and deletes it, so the members hold plain pointers and must not
// be deleted by hand. Names are read as Latin-1, tooltips as UTF-8 because some carry accents.
template <class W>
W* make(QWidget* parent, const char* name, Place place, const char* tooltip = nullptr) {
  auto* widget = new W(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(place.pixels());
  if (tooltip) widget->setToolTip(QString::fromUtf8(tooltip));
  return widget;
}

}  // namespace

void Form1::createControls() {
  struct FrameSpec {
    // A pointer to member says which field of Form1 receives the widget, so one loop can fill many
    // fields. A control whose row is dropped leaves its field unset, though other methods may
    // still use it.
    QGroupBox* Form1::*member;
    const char* name;
    Place place;
    const char* caption;
  };
  struct LabelSpec {
    QLabel* Form1::*member;
    const char* name;
    In in;
    Place place;
    const char* caption;
    const char* tooltip;
  };
  struct TextBoxSpec {
    QLineEdit* Form1::*member;
    const char* name;
    In in;
    Place place;
    const char* text;
    bool masked;
    bool visible;
  };
  struct CheckBoxSpec {
    QCheckBox* Form1::*member;
    const char* name;
    Place place;
    const char* caption;
    bool checked;
    const char* tooltip;
  };
  struct ButtonSpec {
    QPushButton* Form1::*member;
    const char* name;
    Place place;
    const char* caption;
    const char* tooltip;
  };
  struct AreaSpec {
    QPlainTextEdit* Form1::*member;
    const char* name;
    Place place;
  };

  static constexpr FrameSpec kFrames[] = {
      {&Form1::Frame2, "Frame2", {120, 0, 6615, 975}, "PostgreSQL"},
      {&Form1::Frame1, "Frame1", {120, 960, 6615, 975}, "MySQL"},
  };
  // Go by the captions here: lblIn and lblOut stand beside the MySQL host and port boxes.
  static constexpr LabelSpec kLabels[] = {
      {&Form1::Label1, "Label1", In::Frame2, {120, 255, 495, 255}, "Host:", nullptr},
      {&Form1::Label5, "Label5", In::Frame2, {2880, 240, 495, 255}, "Port:", nullptr},
      {&Form1::Label7, "Label7", In::Frame2, {120, 600, 1095, 255}, "Database:", nullptr},
      {&Form1::Label6, "Label6", In::Frame2, {2880, 600, 855, 255}, "UserName:", nullptr},
      {&Form1::lAccessPassword, "lAccessPassword", In::Frame2, {4680, 615, 855, 255}, "Password:", nullptr},
      {&Form1::lblIn, "lblIn", In::Frame1, {120, 263, 495, 225}, "Host:", "Entrada:"},
      {&Form1::lblOut, "lblOut", In::Frame1, {2880, 270, 495, 225}, "Port:", "Salida:"},
      {&Form1::Label4, "Label4", In::Frame1, {120, 600, 855, 255}, "Database:", nullptr},
      {&Form1::Label2, "Label2", In::Frame1, {2880, 615, 855, 255}, "UserName:", nullptr},
      {&Form1::Label3, "Label3", In::Frame1, {4680, 600, 855, 255}, "Password:", nullptr},
      {&Form1::lblTaables, "lblTaables", In::Window, {120, 1920, 975, 225}, "Tables:", "Tablas:"},
      {&Form1::lblProgress, "lblProgress", In::Window, {120, 3840, 975, 225}, "Progress:", "Progreso:"},
      {&Form1::lblSchema, "lblSchema", In::Window, {120, 4080, 1035, 225}, "SQL Schema:", "Esquema SQL:"},
      {&Form1::lblConstraints, "lblConstraints", In::Window, {90, 5280, 1095, 225}, "Constraints:", "Restricciones:"},
      {&Form1::lblIndexes, "lblIndexes", In::Window, {120, 6840, 945, 225}, "Indexes:", "Índices:"},
  };
  // The s boxes lie in the PostgreSQL frame and are read by sourceBoxes; the t boxes, tPgUserName
  // and tPgPwd among them, lie in the MySQL frame and are read by targetBoxes. The two hidden
  // boxes hold the connection strings, source in fCnnStr0 and target in fCnnStr1, which
  // setConnectionStrings writes and other methods read back.
  static constexpr TextBoxSpec kTextBoxes[] = {
      {&Form1::sHost, "sHost", In::Frame2, {960, 240, 1815, 270}, "", false, true},
      {&Form1::sPort, "sPort", In::Frame2, {3840, 240, 735, 270}, "5432", false, true},
      {&Form1::sDatabase, "sDatabase", In::Frame2, {960, 600, 1815, 270}, "", false, true},
      {&Form1::sUserName, "sUserName", In::Frame2, {3840, 600, 735, 270}, "", false, true},
      {&Form1::sPwd, "sPwd", In::Frame2, {5640, 600, 735, 270}, "", true, true},
      {&Form1::tHost, "tHost", In::Frame1, {960, 240, 1815, 270}, "localhost", false, true},
      {&Form1::tPort, "tPort", In::Frame1, {3840, 240, 735, 270}, "3306", false, true},
      {&Form1::tDatabase, "tDatabase", In::Frame1, {960, 600, 1815, 270}, "", false, true},
      {&Form1::tPgUserName, "tPgUserName", In::Frame1, {3840, 600, 735, 270}, "", false, true},
      {&Form1::tPgPwd, "tPgPwd", In::Frame1, {5640, 600, 735, 270}, "", true, true},
      {&Form1::fCnnStr1, "fCnnStr1", In::Window, {7080, 4440, 735, 285}, "", false, false},
      {&Form1::fCnnStr0, "fCnnStr0", In::Window, {7080, 4800, 735, 285}, "", false, false},
  };
  // The two middle boxes start 120 twips, or 8 pixels, further right than the outer two.
  static constexpr CheckBoxSpec kCheckBoxes[] = {
      {&Form1::chkSchema, "chkSchema", {6870, 2280, 1575, 255}, "Create Schema", true,
       "Generate and execute DDL CREATE TABLE/SEQUENCE ... (Crear esquema)"},
      {&Form1::chkAddColumns, "chkAddColumns", {6990, 2550, 1575, 255}, "Add columns", false,
       "Generate ALTER TABLE ADD COLUMN instead of CREATE for columns (Agregar Columnas)"},
      {&Form1::chkErase, "chkErase", {6990, 2820, 1575, 255}, "Drop/Delete", false,
       "Erase current data and schema on destination database (Bajar/eliminar)"},
      {&Form1::chkCopy, "chkCopy", {6870, 3090, 1575, 255}, "Copy Data", true, "Actually copy information (Copiar Datos)"},
  };
  static constexpr ButtonSpec kButtons[] = {
      {&Form1::Command2, "Command2", {6930, 240, 1395, 375}, "Exit", nullptr},
      {&Form1::btnList, "btnList", {6930, 840, 1395, 435}, "1:List Tables",
       "Open original database and show its tables (Listar Tablas)"},
      {&Form1::btnMigrate, "btnMigrate", {6930, 3630, 1395, 435}, "2:Convert", "Process selected tables (Migrar)"},
      {&Form1::btnApplyConstraints, "btnApplyConstraints", {6840, 6360, 1515, 435}, "3:Apply Constraints",
       "Execute ALTER TABLE ADD CONSTRAINT ... (Aplicar restricciones)"},
      {&Form1::btnApplyIndexes, "btnApplyIndexes", {6840, 7470, 1545, 435}, "4:Apply Indexes",
       "Execute CREATE INDEX ...  (Aplicar Indices)"},
  };
  static constexpr AreaSpec kAreas[] = {
      {&Form1::txtData, "txtData", {1200, 4080, 5535, 1125}},
      {&Form1::txtConstraints, "txtConstraints", {1200, 5280, 5535, 1485}},
      {&Form1::txtIndexes, "txtIndexes", {1200, 6780, 5535, 1125}},
  };

  // Must run before the label and text box loops: parentOf reads Frame2 and Frame1, which are set
  // here.
  for (const FrameSpec& f : kFrames) {
    this->*f.member = make<QGroupBox>(this, f.name, f.place);
    (this->*f.member)->setTitle(QString::fromUtf8(f.caption));
  }
  const auto parentOf = [this](In in) -> QWidget* {
    switch (in) {
      case In::Frame2: return Frame2;
      case In::Frame1: return Frame1;
      case In::Window: break;
    }
    return this;
  };
  // Labels are made before the text boxes because some reach under them: Label7 ends at 120 + 1095
  // = 1215 twips while sDatabase starts at 960. Made later, the box covers the overlap.
  for (const LabelSpec& l : kLabels) {
    QLabel* label = this->*l.member = make<QLabel>(parentOf(l.in), l.name, l.place, l.tooltip);
    label->setText(QString::fromUtf8(l.caption));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  for (const TextBoxSpec& t : kTextBoxes) {
    QLineEdit* box = this->*t.member = make<QLineEdit>(parentOf(t.in), t.name, t.place);
    box->setText(QString::fromUtf8(t.text));
    if (t.masked) {
      // Changes the display alone: text() still returns the typed password, which sourceBoxes and
      // targetBoxes rely on.
      box->setEchoMode(QLineEdit::Password);
      box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // "*"
    }
    // An explicit hide lasts when the window is shown; the other boxes appear together with their
    // parent.
    box->setVisible(t.visible);
  }
  for (const CheckBoxSpec& c : kCheckBoxes) {
    QCheckBox* check = this->*c.member = make<QCheckBox>(this, c.name, c.place, c.tooltip);
    check->setText(QString::fromUtf8(c.caption));
    check->setChecked(c.checked);
  }
  for (const ButtonSpec& b : kButtons) {
    QPushButton* button = this->*b.member = make<QPushButton>(this, b.name, b.place, b.tooltip);
    button->setText(QString::fromUtf8(b.caption));
  }
  for (const AreaSpec& a : kAreas) {
    QPlainTextEdit* area = this->*a.member = make<QPlainTextEdit>(this, a.name, a.place);
    // Without scroll bars, long scripts are still reached with the caret or the mouse wheel.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of typing a tab into the script.
    area->setTabChangesFocus(true);
  }

  lvwTables = make<QTreeWidget>(this, "lvwTables", {1200, 1920, 5535, 1935});
  lvwTables->setRootIsDecorated(false);
  lvwTables->setUniformRowHeights(true);
  // Lets several tables be selected at once; in single selection, each selectTable call would
  // clear the row selected before.
  lvwTables->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvwTables->setIconSize(QSize(16, 16));
  // The order is fixed by other methods: addTable fills columns 0 and 1 with the name and row
  // count, and setTableStatus writes to column 2.
  lvwTables->setHeaderLabels({QStringLiteral("TableName"), QStringLiteral("#"), QStringLiteral("Information")});
  lvwTables->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Otherwise the last column would stretch over the free space and ignore its width below. The
  // widths come to 133, 50 and 96 pixels, 279 of the list's 369.
  lvwTables->header()->setStretchLastSection(false);
  static constexpr int kColumnTwips[] = {2000, 750, 1440};
  for (int column = 0; column < 3; ++column) lvwTables->setColumnWidth(column, px(kColumnTwips[column]));

  ProgressBar1 = make<QProgressBar>(this, "ProgressBar1", {1200, 3840, 5535, 255});
  // setProgress checks its value against this range and throws outside it, so callers must pass 0
  // to 100.
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
}

}  // namespace qb
