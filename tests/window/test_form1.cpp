/*
 * Drives the real window through its widgets, found by object name, and checks what a user would
 * see: places, texts, defaults, message boxes, row statuses and what a run leaves on the
 * destination. A click runs its handler before it returns, so a test clicks first and then reads
 * the recorders and the controls. Message boxes and browser pages land in two vectors of the
 * fixture, and a hook lets a test act while a box is open, that is, in the middle of running work.
 * The tests from the end-to-end listing on also need a server or a listener, which they set up
 * before filling the connection boxes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db/connection_string.h"
#include "db/error.h"
#include "support/loopback.h"
#include "support/private_mariadb.h"
#include "support/servers.h"
#include "ui/form1.h"
#include "ui/text_area.h"

namespace qb::test {
namespace {

// Form1 with its boxes and browser replaced by recorders.
class Form1Test : public ::testing::Test {
 protected:
  // What one call of the message seam was given, kept by value because the tests look at it only
  // after the click has returned.
  struct Box {
    QString text, title;
    MessageIcon icon;
    bool hourglass;  // the pointer while the box is open
  };

  void SetUp() override {
    // The tests close windows while no event loop runs; that must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // The recorder returns at once, so the handler goes on as if the user had dismissed the box; a
    // real modal box would hold the test up.
    form.setSeams({[this](const QString& text, const QString& title, MessageIcon icon) {
                     // The pointer is read here, at the moment of opening, since the handler may
                     // restore it before the test can look. The record goes in before the hook
                     // runs, so a hook already finds its own box in the list.
                     boxes.push_back({text, title, icon, QApplication::overrideCursor() != nullptr});
                     if (onBox) onBox();
                   },
                   [this](const QUrl& page) { homePages.push_back(page); }});
    form.show();
  }

  // Runs after each test of the fixture, so a handler that ends by an error, a stop or a close is
  // held to restoring the pointer just like one that finishes.
  void TearDown() override { EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "pointer left busy"; }

  template <class W>
  W* control(const char* name) {
    // The search covers nested children, so controls inside the frames are found too. It matches
    // name and class together: a control of the right name but another class comes back null. The
    // failure recorded below does not end the test, so a caller that must stop on null has to
    // assert it.
    W* widget = form.findChild<W*>(QString::fromLatin1(name));
    if (!widget) ADD_FAILURE() << "no " << name;
    return widget;
  }
  void click(const char* button) { control<QPushButton>(button)->click(); }
  // Types a server's address and account into the source ("s") or destination ("t") boxes.
  void fillBoxes(const std::string& prefix, const ConnectionBoxes& b) {
    // The two frames share the endings Host, Port and Database but not those of the account: "s"
    // gives sUserName and sPwd, "t" gives tPgUserName and tPgPwd. A prefix other than "s" counts
    // as the destination.
    const bool source = prefix == "s";
    const std::pair<const char*, std::string> fields[] = {{"Host", b.host}, {"Port", b.port}, {"Database", b.database},
                                                          {source ? "UserName" : "PgUserName", b.user},
                                                          {source ? "Pwd" : "PgPwd", b.password}};
    for (const auto& [name, value] : fields)
      control<QLineEdit>((prefix + name).c_str())->setText(QString::fromStdString(value));
  }
  // "1:List Tables" against a server that takes the connection and never answers, with a click on
  // Exit a moment later: the window keeps running its events and closes long before the limit.
  void exitWhileReaching(const ConnectionBoxes& source, const ConnectionBoxes& target) {
    fillBoxes("s", source);
    fillBoxes("t", target);
    bool exitClicked = false;
    // The timer can fire only if the listing's handler processes events while it waits. A handler
    // that blocked would leave the flag false when the click on btnList returns.
    QTimer::singleShot(300, &form, [this, &exitClicked] {
      exitClicked = true;
      click("Command2");
    });
    const auto started = std::chrono::steady_clock::now();
    click("btnList");
    EXPECT_TRUE(exitClicked) << "events ran while the server was being reached";
    // A handler that sat out the connection limit before closing would take three times what is
    // allowed here, so passing means that the wait itself was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kConnectLimit / 3);
    // The text after << is evaluated only when the check fails, so boxes[0] is read only if there
    // is a box.
    EXPECT_TRUE(boxes.empty()) << boxes[0].title.toStdString() << ": " << boxes[0].text.toStdString();
    EXPECT_FALSE(form.isVisible());
    // Leaving during a connection attempt must still take the ordinary closing path, which opens
    // the page once.
    EXPECT_EQ(homePages.size(), 1u);
  }

  Form1 form;
  // In the order of opening. Tests that click several times clear it in between, or count on from
  // the earlier boxes.
  std::vector<Box> boxes;
  std::vector<QUrl> homePages;
  std::function<void()> onBox;  // runs while a box is open
};

// The visible text of a control, whichever property its class keeps it in. QAbstractButton covers
// push buttons and check boxes alike. The tree and the progress bar match no branch and give an
// empty string, which is why their rows in the table below have an empty caption.
QString captionOf(const QWidget* w) {
  if (auto* box = qobject_cast<const QGroupBox*>(w)) return box->title();
  if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  if (auto* area = qobject_cast<const QPlainTextEdit*>(w)) return area->toPlainText();
  return {};
}

// One expected control. The kind is compared with the exact class name, so a subclass that
// declares its own meta-object would not match its base's row. Caption and tooltip are UTF-8, as
// "Índices:" needs.
struct ControlCase {
  const char* name;
  const char* kind;
  const char* parent;
  QRect pixels;
  const char* caption;
  const char* tooltip;
};

// Places in pixels (twips / 15, rounded), relative to the frame for the frames' controls.
const ControlCase kControls[] = {
    {"Frame2", "QGroupBox", "Form1", {8, 0, 441, 65}, "PostgreSQL", ""},
    {"Label1", "QLabel", "Frame2", {8, 17, 33, 17}, "Host:", ""},
    {"sHost", "QLineEdit", "Frame2", {64, 16, 121, 18}, "", ""},
    {"Label5", "QLabel", "Frame2", {192, 16, 33, 17}, "Port:", ""},
    {"sPort", "QLineEdit", "Frame2", {256, 16, 49, 18}, "5432", ""},
    {"Label7", "QLabel", "Frame2", {8, 40, 73, 17}, "Database:", ""},
    {"sDatabase", "QLineEdit", "Frame2", {64, 40, 121, 18}, "", ""},
    {"Label6", "QLabel", "Frame2", {192, 40, 57, 17}, "UserName:", ""},
    {"sUserName", "QLineEdit", "Frame2", {256, 40, 49, 18}, "", ""},
    {"lAccessPassword", "QLabel", "Frame2", {312, 41, 57, 17}, "Password:", ""},
    {"sPwd", "QLineEdit", "Frame2", {376, 40, 49, 18}, "", ""},
    {"Frame1", "QGroupBox", "Form1", {8, 64, 441, 65}, "MySQL", ""},
    {"lblIn", "QLabel", "Frame1", {8, 18, 33, 15}, "Host:", "Entrada:"},
    {"tHost", "QLineEdit", "Frame1", {64, 16, 121, 18}, "localhost", ""},
    {"lblOut", "QLabel", "Frame1", {192, 18, 33, 15}, "Port:", "Salida:"},
    {"tPort", "QLineEdit", "Frame1", {256, 16, 49, 18}, "3306", ""},
    {"Label4", "QLabel", "Frame1", {8, 40, 57, 17}, "Database:", ""},
    {"tDatabase", "QLineEdit", "Frame1", {64, 40, 121, 18}, "", ""},
    {"Label2", "QLabel", "Frame1", {192, 41, 57, 17}, "UserName:", ""},
    {"tPgUserName", "QLineEdit", "Frame1", {256, 40, 49, 18}, "", ""},
    {"Label3", "QLabel", "Frame1", {312, 40, 57, 17}, "Password:", ""},
    {"tPgPwd", "QLineEdit", "Frame1", {376, 40, 49, 18}, "", ""},
    {"Command2", "QPushButton", "Form1", {462, 16, 93, 25}, "Exit", ""},
    {"btnList", "QPushButton", "Form1", {462, 56, 93, 29}, "1:List Tables",
     "Open original database and show its tables (Listar Tablas)"},
    {"chkSchema", "QCheckBox", "Form1", {458, 152, 105, 17}, "Create Schema",
     "Generate and execute DDL CREATE TABLE/SEQUENCE ... (Crear esquema)"},
    {"chkAddColumns", "QCheckBox", "Form1", {466, 170, 105, 17}, "Add columns",
     "Generate ALTER TABLE ADD COLUMN instead of CREATE for columns (Agregar Columnas)"},
    {"chkErase", "QCheckBox", "Form1", {466, 188, 105, 17}, "Drop/Delete",
     "Erase current data and schema on destination database (Bajar/eliminar)"},
    {"chkCopy", "QCheckBox", "Form1", {458, 206, 105, 17}, "Copy Data", "Actually copy information (Copiar Datos)"},
    {"btnMigrate", "QPushButton", "Form1", {462, 242, 93, 29}, "2:Convert", "Process selected tables (Migrar)"},
    {"fCnnStr1", "QLineEdit", "Form1", {472, 296, 49, 19}, "", ""},
    {"fCnnStr0", "QLineEdit", "Form1", {472, 320, 49, 19}, "", ""},
    {"btnApplyConstraints", "QPushButton", "Form1", {456, 424, 101, 29}, "3:Apply Constraints",
     "Execute ALTER TABLE ADD CONSTRAINT ... (Aplicar restricciones)"},
    {"btnApplyIndexes", "QPushButton", "Form1", {456, 498, 103, 29}, "4:Apply Indexes",
     "Execute CREATE INDEX ...  (Aplicar Indices)"},
    {"lblTaables", "QLabel", "Form1", {8, 128, 65, 15}, "Tables:", "Tablas:"},
    {"lvwTables", "QTreeWidget", "Form1", {80, 128, 369, 129}, "", ""},
    {"lblProgress", "QLabel", "Form1", {8, 256, 65, 15}, "Progress:", "Progreso:"},
    {"ProgressBar1", "QProgressBar", "Form1", {80, 256, 369, 17}, "", ""},
    {"lblSchema", "QLabel", "Form1", {8, 272, 69, 15}, "SQL Schema:", "Esquema SQL:"},
    {"txtData", "QPlainTextEdit", "Form1", {80, 272, 369, 75}, "", ""},
    {"lblConstraints", "QLabel", "Form1", {6, 352, 73, 15}, "Constraints:", "Restricciones:"},
    {"txtConstraints", "QPlainTextEdit", "Form1", {80, 352, 369, 99}, "", ""},
    {"lblIndexes", "QLabel", "Form1", {8, 456, 63, 15}, "Indexes:", "Índices:"},
    {"txtIndexes", "QPlainTextEdit", "Form1", {80, 452, 369, 75}, "", ""},
};

TEST_F(Form1Test, ShowsEveryControlAtItsPlaceWithItsTexts) {
  EXPECT_EQ(form.windowTitle(), "Quillbridge");
  EXPECT_EQ(form.size(), QSize(566, 532));
  // Equal minimum and maximum sizes are how Qt expresses a fixed size.
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the window is not resizable";
  EXPECT_FALSE(form.windowIcon().isNull());

  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    QWidget* w = control<QWidget>(c.name);
    // Ends the whole test, not just this control's turn, because the checks below dereference the
    // pointer; the trace above tells which control it was.
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), c.kind);
    EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
    // Geometry is relative to the parent, so it means something only together with the parent
    // check: sHost at (64, 16) inside Frame2 at (8, 0) lies at (72, 16) in the window.
    EXPECT_EQ(w->geometry(), c.pixels);
    EXPECT_EQ(captionOf(w), QString::fromUtf8(c.caption));
    EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.tooltip));
  }
}

// The check boxes decide what a run does, so their starting state is behaviour: a plain convert
// creates the schema and copies data, but drops nothing.
TEST_F(Form1Test, StartsWithItsDefaults) {
  const struct {
    const char* name;
    bool checked;
  } checks[] = {{"chkSchema", true}, {"chkAddColumns", false}, {"chkErase", false}, {"chkCopy", true}};
  for (const auto& c : checks) EXPECT_EQ(control<QCheckBox>(c.name)->isChecked(), c.checked) << c.name;

  auto* bar = control<QProgressBar>("ProgressBar1");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(control<QTreeWidget>("lvwTables")->topLevelItemCount(), 0);

  // These two boxes have a place in the table like the others but stay hidden; they hold the
  // connection strings.
  for (const char* hidden : {"fCnnStr0", "fCnnStr1"}) EXPECT_FALSE(control<QWidget>(hidden)->isVisible()) << hidden;
  for (const ControlCase& c : kControls) {
    if (QString(c.name).startsWith("fCnnStr")) continue;
    // A widget counts as visible only when its parents are shown as well, so this relies on SetUp
    // having shown the form.
    EXPECT_TRUE(control<QWidget>(c.name)->isVisible()) << c.name;
  }

  for (const char* name : {"txtData", "txtConstraints", "txtIndexes"}) {
    auto* area = control<QPlainTextEdit>(name);
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << name;
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << name;
  }
}

// Goes through every line edit in the table, so an unmasked password box fails as much as a masked
// ordinary one. The hidden connection string boxes are among those expected to be unmasked.
TEST_F(Form1Test, MasksOnlyThePasswordBoxesWithStars) {
  for (const ControlCase& c : kControls) {
    if (std::string(c.kind) != "QLineEdit") continue;
    auto* box = control<QLineEdit>(c.name);
    const bool masked = std::string(c.name) == "sPwd" || std::string(c.name) == "tPgPwd";
    EXPECT_EQ(box->echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal) << c.name;
    if (masked) {
      // The mask character comes from the style, not from the echo mode, so it has to be asked for
      // with the box itself as the widget.
      EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), '*') << c.name;
    }
  }
}

TEST_F(Form1Test, ListViewHasItsColumnsAndTheTableImage) {
  auto* list = control<QTreeWidget>("lvwTables");
  // Asserted, because the loop below indexes the header by column.
  ASSERT_EQ(list->columnCount(), 3);
  const struct {
    const char* header;
    int width;
  } columns[] = {{"TableName", 133}, {"#", 50}, {"Information", 96}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->headerItem()->text(i), columns[i].header);
    EXPECT_EQ(list->columnWidth(i), columns[i].width) << columns[i].header;
  }
  // Tested as a flag, since the alignment value may carry a vertical part as well.
  EXPECT_TRUE(list->header()->defaultAlignment() & Qt::AlignLeft);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_FALSE(list->rootIsDecorated());

  const ui::ImageList& images = form.imageList();
  // Keys and pictures run in parallel, so the order matters: the first key, TABLE, belongs to
  // pictures[0], which a row's icon is compared with further down.
  EXPECT_EQ(images.keys, QStringList({"TABLE", "VIEW", "DELETE", "INSERT", "UPDATE"}));
  ASSERT_EQ(images.pictures.size(), 5);
  for (const QPixmap& picture : images.pictures) {
    EXPECT_EQ(picture.size(), QSize(16, 16));
    // The light grey background is the mask: the corner is see-through.
    EXPECT_EQ(picture.toImage().pixelColor(0, 0).alpha(), 0);
  }

  // The returned row index is the handle for everything later: selecting the row, reading its item
  // and getting the listed table back.
  const int row = form.addTable({"public", "orders", 42});
  form.selectTable(row);
  QTreeWidgetItem* item = list->topLevelItem(row);
  EXPECT_EQ(item->text(0), "orders");
  EXPECT_EQ(item->text(1), "42");
  EXPECT_TRUE(item->isSelected());
  // Compared pixel by pixel, because the icon hands out a pixmap of its own.
  EXPECT_EQ(item->icon(0).pixmap(16, 16).toImage(), images.pictures[0].toImage()) << "rows show image 1, TABLE";

  // A table whose count failed shows none; the run reads each row's table as the listing gave it.
  const int uncounted = form.addTable({"sales", "lines", std::nullopt});
  EXPECT_EQ(list->topLevelItem(uncounted)->text(1), "");
  for (const ListedTable& listed : {ListedTable{"public", "orders", 42}, ListedTable{"sales", "lines", std::nullopt}}) {
    const ListedTable back = form.listedTable(listed.name == "orders" ? row : uncounted);
    // An empty count equals only another empty count, so a table whose count failed must not come
    // back as one with 0 rows. The schema is compared too, although the list has no column for it.
    EXPECT_EQ(std::tie(back.schema, back.name, back.rows), std::tie(listed.schema, listed.name, listed.rows));
  }
}

TEST_F(Form1Test, ReadsTheBoxesOfEachFrame) {
  const char* names[] = {"sHost", "sPort", "sDatabase", "sUserName", "sPwd",
                         "tHost", "tPort", "tDatabase", "tPgUserName", "tPgPwd"};
  // Each box gets its own name as text, so two boxes read in the wrong order show up as a
  // mismatch. The "ä" makes sure that the values are handed over as UTF-8.
  for (const char* name : names) control<QLineEdit>(name)->setText(QString::fromLatin1(name) + "-välue");
  const auto expected = [](const char* prefix) {
    const std::string p(prefix), v = "-välue";
    return std::vector<std::string>{p + "Host" + v, p + "Port" + v, p + "Database" + v, p + "UserName" + v, p + "Pwd" + v};
  };
  const auto fields = [](const ConnectionBoxes& b) {
    return std::vector<std::string>{b.host, b.port, b.database, b.user, b.password};
  };
  EXPECT_EQ(fields(form.sourceBoxes()), expected("s"));
  std::vector<std::string> target = expected("t");
  // The helper builds "tUserName-välue" and "tPwd-välue", but the destination's account boxes have
  // other names, so entries 3 and 4 are replaced.
  target[3] = "tPgUserName-välue";
  target[4] = "tPgPwd-välue";
  EXPECT_EQ(fields(form.targetBoxes()), target);

  form.setConnectionStrings("source;", "target;");
  // Index 0 is the source and 1 the destination. The getters below must return what the boxes
  // show.
  EXPECT_EQ(control<QLineEdit>("fCnnStr0")->text(), "source;");
  EXPECT_EQ(control<QLineEdit>("fCnnStr1")->text(), "target;");
  EXPECT_EQ(form.sourceConnectionString(), "source;");
  EXPECT_EQ(form.targetConnectionString(), "target;");
}

TEST_F(Form1Test, ProgressOutsideItsRangeIsAnInvalidPropertyValue) {
  // Both ends of the range are legal values.
  for (int value : {0, 57, 100}) {
    form.setProgress(value);
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->value(), value);
  }
  for (int value : {-1, 101}) {
    try {
      form.setProgress(value);
      // Reached only when the call did not throw; without it, a silently accepted value would pass
      // the test.
      ADD_FAILURE() << value << " accepted";
    } catch (const DbError& e) {
      EXPECT_EQ(e.number(), 380);
      EXPECT_EQ(e.description(), "Invalid property value");
    }
  }
  // The last accepted value was 100, so the refused -1 and 101 have left the bar alone.
  EXPECT_EQ(control<QProgressBar>("ProgressBar1")->value(), 100);
}

TEST_F(Form1Test, ARowThatIsNotThereIsAnErrorNotACrash) {
  // The list is empty here, so even row 0 is one past its end. Reading and writing a row both have
  // to check the index.
  EXPECT_THROW(form.listedTable(0), DbError);
  EXPECT_THROW(form.setTableStatus(3, "Ok!"), DbError);
}

// Needs no form, only text areas. An area keeps line breaks in its own form, so the text read back
// has them rebuilt as CR LF: a CR LF pair counts as one break, and a lone LF or CR becomes a full
// pair, as "a;\nb;\rc;" turning into "a;\r\nb;\r\nc;" shows.
TEST(Form1TextArea, AppliesWhatItShowsWithCrLfLineEnds) {
  const struct {
    std::vector<std::string> appended;
    std::string read;
  } cases[] = {
      {{}, ""},
      {{"CREATE  INDEX `t_i_ndx` ON `t` (`a`);\r\n"}, "CREATE  INDEX `t_i_ndx` ON `t` (`a`);\r\n"},
      {{"\r\nCREATE TABLE `a` ( );\r\n", "\r\nCREATE TABLE `b` ( );\r\n"},
       "\r\nCREATE TABLE `a` ( );\r\n\r\nCREATE TABLE `b` ( );\r\n"},
      {{"a;\nb;\rc;"}, "a;\r\nb;\r\nc;"},
      {{"`n\xC2\xA0m` \xC3\xA9"}, "`n\xC2\xA0m` \xC3\xA9"},  // a non-breaking space stays one
  };
  for (const auto& c : cases) {
    QPlainTextEdit area;
    // Pieces are joined exactly as they come: the area adds no break between them, so two
    // statements that each begin and end with one have an empty line in between.
    for (const std::string& piece : c.appended) ui::appendAreaText(area, piece);
    EXPECT_EQ(ui::areaText(area), c.read);
  }
  // Text set as a whole, not appended, is read by the same rule, and no line end is added after
  // the last statement.
  QPlainTextEdit typed;
  typed.setPlainText("ALTER TABLE `t` ADD CONSTRAINT;\nALTER TABLE `u`;");
  EXPECT_EQ(ui::areaText(typed), "ALTER TABLE `t` ADD CONSTRAINT;\r\nALTER TABLE `u`;");
}

// With no rows there is nothing to convert and no connection is needed, yet the run still reports
// its end.
TEST_F(Form1Test, ConvertWithAnEmptyListShowsDoneWithTheHourglass) {
  click("btnMigrate");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Done");
  EXPECT_EQ(boxes[0].title, "Quillbridge");
  EXPECT_EQ(boxes[0].icon, MessageIcon::Information);
  // The box opens before the pointer is restored; TearDown then checks that it was restored
  // afterwards.
  EXPECT_TRUE(boxes[0].hourglass);
  EXPECT_TRUE(form.isVisible());
}

TEST_F(Form1Test, ApplyBeforeListingShowsAnErrorAndTheWindowStays) {
  for (const char* button : {"btnApplyConstraints", "btnApplyIndexes"}) {
    // Cleared for each button, so that the count of one below belongs to this click alone.
    boxes.clear();
    click(button);
    ASSERT_EQ(boxes.size(), 1u) << button;
    EXPECT_TRUE(boxes[0].title.startsWith("Error ")) << boxes[0].title.toStdString();
    // Before a listing there is no open connection to run the statements on, and the title carries
    // that error's number.
    EXPECT_EQ(boxes[0].title, QString::fromStdString(errorTitle("Error ", err::kConnectionClosed)));
    EXPECT_EQ(boxes[0].icon, MessageIcon::Exclamation);
    // Unlike the "Done" box, an error box appears with the pointer already restored.
    EXPECT_FALSE(boxes[0].hourglass);
    EXPECT_TRUE(form.isVisible());
  }
}

TEST_F(Form1Test, ExitAndTheCloseBoxOpenTheHomePageOnceAndClose) {
  // The button goes through its click handler, the close box through the native window. Both must
  // end in the same closing path, so neither may skip the page or open it twice.
  const std::function<void(Form1&)> ways[] = {
      [this](Form1&) { click("Command2"); },
      [](Form1& f) { f.windowHandle()->close(); },
  };
  for (const auto& way : ways) {
    homePages.clear();
    // The first way has closed the window, so it is shown again for the second.
    form.show();
    way(form);
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(homePages.size(), 1u);
    EXPECT_TRUE(homePages[0].isValid());
    EXPECT_TRUE(homePages[0].scheme().startsWith("http")) << homePages[0].toString().toStdString();
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(Form1Test, ClicksWhileWorkRunsStartNothing) {
  // The "Done" box runs inside the conversion's handler, like a yield does.
  onBox = [this] {
    onBox = nullptr;
    for (const char* button : {"btnMigrate", "btnApplyConstraints", "btnApplyIndexes", "btnList"}) click(button);
  };
  click("btnMigrate");
  // A click that got through would have left a box of its own, as a second conversion does with
  // "Done" and the apply buttons do with an error when nothing is listed.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Done");

  click("btnMigrate");
  EXPECT_EQ(boxes.size(), 2u) << "the guard is released once the work is done";
}

// A close during work is a request: it sets the stop flag and leaves the window up, and the
// handler closes the window once the work has ended. By the time the outer click returns, both
// steps are over.
TEST_F(Form1Test, ClosingWhileWorkRunsStopsItAndClosesAfterwards) {
  bool visibleAfterClose = false;
  onBox = [this, &visibleAfterClose] {
    onBox = nullptr;
    click("Command2");
    // Taken inside the hook, because after the outer click the window is closed whether or not it
    // had waited.
    visibleAfterClose = form.isVisible();
    EXPECT_TRUE(form.stopRequested());
    EXPECT_TRUE(homePages.empty()) << "the page opens when the window really closes";
  };
  click("btnMigrate");
  EXPECT_TRUE(visibleAfterClose) << "the close waits for the running work";
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(homePages.size(), 1u);
}

// End to end through the real window: listing, then a run stopped by closing in the middle of a copy.
TEST_F(Form1Test, ListsThroughTheWindowAndAClosingStopsTheCopy) {
  // Comes first, since everything below talks to real servers.
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  // The large table gives the copy time to be interrupted. Its name, with a capital and a space,
  // also goes through the renaming: the destination's table is big_table, as the last check reads
  // it.
  db.pgExec(
      "CREATE TABLE \"Big Table\" (id integer PRIMARY KEY, note text);"
      "INSERT INTO \"Big Table\" SELECT g, 'row ' || g FROM generate_series(1, 50000) g;"
      "CREATE TABLE small (id integer);");
  fillBoxes("s", db.pgBoxes());
  fillBoxes("t", db.myBoxes());

  click("btnList");
  ASSERT_TRUE(boxes.empty()) << boxes[0].title.toStdString() << ": " << boxes[0].text.toStdString();
  auto* list = control<QTreeWidget>("lvwTables");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Keyed by name, so the check does not depend on the order in which the tables are listed.
  std::map<QString, QString> counts;
  for (int row = 0; row < 2; ++row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    counts[item->text(0)] = item->text(1);
    // A listing leaves its rows selected, so a convert straight after it takes them all.
    EXPECT_TRUE(item->isSelected());
  }
  EXPECT_EQ(counts, (std::map<QString, QString>{{"Big Table", "50000"}, {"small", "0"}}));

  // Close as soon as the copy has moved the bar, as a click on the close box would during a yield;
  // the run notices right after that yield. (A queued close could miss every throttled yield of so
  // short a copy.)
  for (int row = 0; row < 2; ++row) list->topLevelItem(row)->setSelected(list->topLevelItem(row)->text(0) == "Big Table");
  // The signal is emitted inside the copy's own call to the bar, so the close arrives while the
  // work runs. Zero is skipped, so a mere reset of the bar does not close the window.
  QObject::connect(control<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, &form, [this](int value) {
    if (value > 0) form.close();
  });
  click("btnMigrate");

  EXPECT_TRUE(boxes.empty()) << "a stopped run ends without a box";
  for (int row = 0; row < 2; ++row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    // The stopped table keeps the status it had when the run broke off, and the unselected one was
    // never given any.
    EXPECT_EQ(item->text(2), item->isSelected() ? "Processing..." : "") << item->text(0).toStdString();
  }
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(homePages.size(), 1u);
  // A count of 0 also shows that the table itself exists: it was created before the copy, and only
  // the rows were undone.
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM big_table"), "0") << "the open copy was rolled back";
}

// The rows of lvwTables by name: the "Information" column.
std::map<QString, QString> statuses(const QTreeWidget& list) {
  // The key is the table's name without its schema, so two tables of the same name would share one
  // entry, the later row winning.
  std::map<QString, QString> out;
  for (int row = 0; row < list.topLevelItemCount(); ++row)
    out[list.topLevelItem(row)->text(0)] = list.topLevelItem(row)->text(2);
  return out;
}

// The destination's server dies while a table's rows are being copied. That table and every selected
// table after it read the one error, shown once; the run ends; a further listing connects again.
TEST_F(Form1Test, ADestinationLostMidCopyEndsTheRunWithOneBoxAndAListingReconnects) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  // The test needs a_done to be copied before b_big and the other tables after it; the expected
  // statuses follow from that order. b_big is large enough for the server to be killed while its
  // rows are still on their way.
  db.pgExec(
      "CREATE TABLE a_done (id integer PRIMARY KEY, note text);"
      "INSERT INTO a_done SELECT g, 'row ' || g FROM generate_series(1, 300) g;"
      "CREATE TABLE b_big (id integer PRIMARY KEY, note text);"
      "INSERT INTO b_big SELECT g, repeat(md5(g::text), 4) FROM generate_series(1, 200000) g;"
      "CREATE TABLE c_next (id integer); INSERT INTO c_next VALUES (1), (2);"
      "CREATE TABLE d_last (id integer);"
      "CREATE TABLE e_unselected (id integer);");
  PrivateMariaDb server(/*tls=*/true);  // a session over TLS reports a broken link as 2026, not 2013
  fillBoxes("s", db.pgBoxes());
  fillBoxes("t", server.boxes());
  click("btnList");
  ASSERT_TRUE(boxes.empty()) << boxes[0].title.toStdString() << ": " << boxes[0].text.toStdString();
  auto* list = control<QTreeWidget>("lvwTables");
  ASSERT_EQ(list->topLevelItemCount(), 5);
  QTreeWidgetItem* big = list->findItems("b_big", Qt::MatchExactly).value(0);
  ASSERT_NE(big, nullptr);
  list->findItems("e_unselected", Qt::MatchExactly).value(0)->setSelected(false);

  auto* bar = control<QProgressBar>("ProgressBar1");
  bool killed = false;
  const auto connection = QObject::connect(bar, &QProgressBar::valueChanged, &form, [&](int value) {
    // The bar moves for a_done too, so the row's status tells whether b_big is the table being
    // copied. The flag keeps the server from being killed twice.
    if (killed || value == 0 || big->text(2) != "Processing...") return;
    killed = true;
    server.kill();
  });
  click("btnMigrate");
  // The slot refers to locals of this test and has done its work; the convert at the end moves the
  // same bar again.
  QObject::disconnect(connection);
  ASSERT_TRUE(killed) << "the big table's copy never moved the bar";

  // Collected beforehand so that a wrong number of boxes is reported with the text of each.
  std::string shown;
  for (const Box& b : boxes) shown += "\n" + b.title.toStdString() + ": " + b.text.toStdString();
  ASSERT_EQ(boxes.size(), 1u) << "one box for the run, not one per table nor a Done" << shown;
  const QString title = boxes[0].title;
  // Which number the client library reports depends on what it was doing when the link broke, so
  // one of several is accepted. The rows must then show exactly the title that the box had.
  const std::vector<QString> lost = {"Error 2006", "Error 2013", "Error 2026", "Error 2055"};
  EXPECT_NE(std::find(lost.begin(), lost.end(), title), lost.end()) << title.toStdString();
  EXPECT_EQ(boxes[0].icon, MessageIcon::Exclamation);
  EXPECT_TRUE(boxes[0].text.contains("b_big")) << boxes[0].text.toStdString();
  EXPECT_EQ(statuses(*list), (std::map<QString, QString>{{"a_done", "Ok!"},
                                                         {"b_big", title},
                                                         {"c_next", title},
                                                         {"d_last", title},
                                                         {"e_unselected", ""}}));
  // A run ended by an error also puts the bar back to its start.
  EXPECT_EQ(bar->value(), 0);

  // What the destination kept: the finished table whole, the interrupted one without a row (its
  // copy was one transaction), nothing of the tables after it.
  server.restart();
  const auto scalar = [&server](const std::string& sql) { return server.scalar(sql); };
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM a_done"), "300");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM b_big"), "0");
  // c_next and d_last are missing because a table is created only when the run reaches it; b_big
  // had been created, but its rows were never committed. Ordering the names makes the joined
  // string comparable.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(table_name ORDER BY table_name) FROM information_schema.tables "
                   "WHERE table_schema = DATABASE()"),
            "a_done,b_big");

  // The user's way back: list again, then convert.
  boxes.clear();
  // The old connection died with the server, so a listing without an error box means that new ones
  // were opened.
  click("btnList");
  ASSERT_TRUE(boxes.empty()) << boxes[0].title.toStdString() << ": " << boxes[0].text.toStdString();
  for (int row = 0; row < list->topLevelItemCount(); ++row)
    list->topLevelItem(row)->setSelected(list->topLevelItem(row)->text(0) == "c_next");
  click("btnMigrate");
  ASSERT_EQ(boxes.size(), 1u);
  // The earlier failure must not stick: the same window completes a run, and c_next gets the two
  // rows it missed.
  EXPECT_EQ(boxes[0].text, "Done");
  EXPECT_EQ(statuses(*list)[QStringLiteral("c_next")], "Ok!");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM c_next"), "2");
}

TEST_F(Form1Test, ExitWhileTheSourceIsBeingReachedClosesTheWindow) {
  // Declared before the click and alive until the test ends, so the port stays open throughout the
  // attempt. The account values do not matter, as no answer ever comes.
  SilentListener silent;
  exitWhileReaching({"127.0.0.1", silent.port(), "qb", "nobody", "x"}, {"127.0.0.1", silent.port(), "qb", "nobody", "x"});
}

TEST_F(Form1Test, ExitWhileTheDestinationIsBeingReachedClosesTheWindow) {
  QB_REQUIRE_SERVERS();
  SilentListener silent;
  // With a source that answers, the listing gets past its first connection and waits on the
  // second, so this covers the other of the two waits. The server settings are dereferenced here,
  // which is why the requirement is checked first.
  exitWhileReaching(serverEnv()->pg, {"127.0.0.1", silent.port(), "qb", "nobody", "x"});
}

}  // namespace
}  // namespace qb::test
