/*
 * Runs ListTables against real PostgreSQL and MySQL servers with a fake window, and checks what
 * the user would see and which connections stay open. The fixture gives each test scratch
 * databases and fills the window's boxes from them. A test then changes boxes or data, calls
 * listTables() and compares rows, message boxes, pointers and connections. Window and connections
 * last for the whole test, so a second call starts from what the first one left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "window/list_tables.h"
#include "support/fake_port.h"
#include "support/loopback.h"
#include "support/accounts.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// A PostgreSQL login role. The test user may not create roles, so the superuser does it over the
// servers' local socket (trusted there). Dropped with its privileges at the end.
class PgRole {
 public:
  // Only host, user and password are replaced, so the superuser's connection is on the scratch
  // database itself. The destructor relies on that, because DROP OWNED takes back privileges only
  // in the database it runs in. If this constructor throws, the destructor does not run, and no
  // role has been made.
  PgRole(ScratchDatabases& db, std::string name, const std::string& password) : name_(std::move(name)) {
    const std::string& socketDir = serverEnv()->pgSocketDir;
    if (socketDir.empty()) throw std::runtime_error("QB_PG_SOCKET_DIR is not set");
    ConnectionBoxes boxes = db.pgBoxes();
    boxes.host = socketDir;
    boxes.user = "postgres";
    boxes.password.clear();
    super_.open(buildSourceString(boxes));
    // The statement holds the password: report only the error's number and SQLSTATE.
    try {
      super_.exec("CREATE ROLE " + pgQuoteIdent(name_) + " LOGIN PASSWORD " + literal(password));
    } catch (const DbError& e) {
      throw std::runtime_error("CREATE ROLE failed, SQLSTATE " + e.sqlstate());
    }
  }
  // PostgreSQL refuses to drop a role that still holds privileges, so DROP OWNED has to come
  // first. The error is swallowed because an exception leaving a destructor would end the test
  // program.
  ~PgRole() {
    try {
      super_.exec("DROP OWNED BY " + pgQuoteIdent(name_) + "; DROP ROLE " + pgQuoteIdent(name_));
    } catch (const DbError&) {
    }
  }
  // A copy would drop the same role a second time.
  PgRole(const PgRole&) = delete;
  PgRole& operator=(const PgRole&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  PgConnection super_;
};

using Listed = std::tuple<std::string, std::optional<int64_t>, bool>;  // name, count, selected

class ListTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    // Built here and not with the fixture, so that the check for servers comes before any database
    // is made.
    db.emplace();
    window.source = db->pgBoxes();
    window.target = db->myBoxes();
  }

  void listTables() { ListTables(cnnSource, cnnTarget, window, window); }

  // Takes the rows in list order, so one comparison covers order, counts and selection. A count of
  // nullopt is a row whose counting failed, which is different from a table with 0 rows.
  std::vector<Listed> listed() const {
    std::vector<Listed> out;
    for (const auto& row : window.rows) out.emplace_back(row.name, row.count, row.selected);
    return out;
  }

  // A failure box: exclamation icon, the prefix and then the number in decimal, nothing else.
  static void expectFailureBox(const FakeWindow::Box& box, const std::string& prefix) {
    EXPECT_EQ(box.icon, MessageIcon::Exclamation);
    // A failed ASSERT leaves only this helper, before substr could cut a title without the prefix;
    // the calling test goes on.
    ASSERT_TRUE(box.title.starts_with(prefix)) << box.title;
    const std::string number = box.title.substr(prefix.size());
    // Parsing the number and printing it again must give the same text. "1045" survives; "1045 x"
    // would come back as "1045", "007" as "7" and an empty string as "0", so each of those fails.
    EXPECT_EQ(number, std::to_string(std::strtol(number.c_str(), nullptr, 10))) << box.title;
    EXPECT_FALSE(box.text.empty());
  }

  // Declared before the connections, so the connections close before roles and databases go.
  std::optional<ScratchDatabases> db;
  // Members are destroyed in reverse order. The role keeps a connection to the scratch database,
  // so it must come after db here to be gone before it.
  std::optional<PgRole> role;
  std::optional<MyUser> user;
  FakeWindow window;
  PgConnection cnnSource;
  MyConnection cnnTarget;
};

TEST_F(ListTablesTest, WrongSourcePasswordReportsPostgresErrorWithoutContactingTheDestination) {
  window.source.password = "not-the-password";
  // A row from before the click shows whether a failed opening touches the list.
  window.addListedRow("earlier", 7);

  listTables();

  ASSERT_EQ(window.boxes.size(), 1u);
  expectFailureBox(window.boxes[0], "Postgresql Error ");
  EXPECT_EQ(window.boxes[0].title, errorTitle("Postgresql Error ", err::kPostgres));
  // The error text is shown to the user, so the password must not appear in it.
  EXPECT_EQ(window.boxes[0].text.find("not-the-password"), std::string::npos);
  EXPECT_FALSE(cnnSource.isOpen());
  EXPECT_FALSE(cnnTarget.isOpen());
  EXPECT_EQ(listed(), (std::vector<Listed>{{"earlier", 7, true}}));
  EXPECT_TRUE(window.pointers.empty());
  // Both strings are stored before any opening, whatever its outcome.
  EXPECT_TRUE(window.cnnStr0 == buildSourceString(window.source));
  EXPECT_TRUE(window.cnnStr1 == buildTargetString(window.target));
}

TEST_F(ListTablesTest, UnreachableDestinationClosesTheSourceAndARetryWorks) {
  db->pgExec("CREATE TABLE t (id int); INSERT INTO t VALUES (1), (2);");
  ClosedPort closed;
  window.target.port = closed.port();
  window.addListedRow("earlier", 7);

  listTables();

  ASSERT_EQ(window.boxes.size(), 1u);
  expectFailureBox(window.boxes[0], "MySQL Error ");
  // The source is opened first and succeeds here, so it has to be closed again when the
  // destination fails.
  EXPECT_FALSE(cnnSource.isOpen());
  EXPECT_FALSE(cnnTarget.isOpen());
  EXPECT_EQ(listed(), (std::vector<Listed>{{"earlier", 7, true}}));
  EXPECT_TRUE(window.pointers.empty());

  window.target.port = db->myBoxes().port;
  listTables();

  // Boxes add up over the clicks: this is still the one from the first click.
  EXPECT_EQ(window.boxes.size(), 1u);
  EXPECT_TRUE(cnnSource.isOpen());
  EXPECT_TRUE(cnnTarget.isOpen());
  EXPECT_EQ(listed(), (std::vector<Listed>{{"t", 2, true}}));
}

// What the boxes show is what the next conversion uses: a further click closes both connections and
// lists afresh, and that is also how the user gets going again after losing a server.
TEST_F(ListTablesTest, FurtherClickListsAfreshFromTheBoxesCurrentValues) {
  db->pgExec("CREATE TABLE t (id int); INSERT INTO t VALUES (1);");
  listTables();
  ASSERT_TRUE(window.boxes.empty());
  ASSERT_EQ(listed(), (std::vector<Listed>{{"t", 1, true}}));

  ScratchDatabases other;
  other.pgExec("CREATE TABLE u (id int); INSERT INTO u VALUES (1), (2);");
  window.source = other.pgBoxes();
  window.target = other.myBoxes();
  listTables();

  EXPECT_TRUE(window.boxes.empty()) << window.boxes[0].title << ": " << window.boxes[0].text;
  EXPECT_EQ(listed(), (std::vector<Listed>{{"u", 2, true}}));
  EXPECT_TRUE(window.cnnStr0 == buildSourceString(window.source));
  EXPECT_TRUE(window.cnnStr1 == buildTargetString(window.target));
  EXPECT_TRUE(window.pointers.empty());

  // The destination connection is the new one too.
  cnnTarget.execute("CREATE TABLE written_here (a int)");
  // The CREATE TABLE names no database, so it lands in the connection's current one. Finding it in
  // the new scratch database and not in the old shows which one cnnTarget is on.
  EXPECT_EQ(other.myScalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                           "AND table_name = 'written_here'"),
            "1");
  EXPECT_EQ(db->myScalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                         "AND table_name = 'written_here'"),
            "0");

  // A click whose destination fails leaves nothing open on the old databases either.
  ClosedPort closed;
  window.target.port = closed.port();
  listTables();
  ASSERT_EQ(window.boxes.size(), 1u);
  expectFailureBox(window.boxes[0], "MySQL Error ");
  EXPECT_FALSE(cnnSource.isOpen());
  EXPECT_FALSE(cnnTarget.isOpen());
  // The failed click leaves the rows of the last good listing in place.
  EXPECT_EQ(listed(), (std::vector<Listed>{{"u", 2, true}}));
}

// Exit while a server is being reached: the opening is abandoned at once, with no box and nothing
// left open, and a later click lists as usual.
TEST_F(ListTablesTest, AStopWhileAServerIsBeingReachedEndsWithoutABox) {
  db->pgExec("CREATE TABLE t (id int); INSERT INTO t VALUES (1);");
  SilentListener silent;
  window.addListedRow("earlier", 7);
  for (const bool sourceSilent : {true, false}) {
    SCOPED_TRACE(sourceSilent ? "silent source" : "silent destination");
    window.source = db->pgBoxes();
    window.target = db->myBoxes();
    // Both sets of boxes were just reset, so each round has exactly one silent side. In the second
    // round the source can open, and the stop must close it again.
    ConnectionBoxes& silentBoxes = sourceSilent ? window.source : window.target;
    silentBoxes.host = "127.0.0.1";
    silentBoxes.port = silent.port();
    window.yields = 0;
    window.stop = false;
    // The first two yields let the opening go on and the third asks it to stop. The count of
    // exactly 3 below shows that nothing yields again after that. The counter is set back for each
    // round, as it would otherwise run on.
    window.onYield = [this] { window.stop = window.yields >= 3; };

    listTables();

    EXPECT_TRUE(window.boxes.empty()) << window.boxes[0].title << ": " << window.boxes[0].text;
    EXPECT_EQ(window.yields, 3);
    EXPECT_FALSE(cnnSource.isOpen());
    EXPECT_FALSE(cnnTarget.isOpen());
    EXPECT_EQ(listed(), (std::vector<Listed>{{"earlier", 7, true}}));
  }

  window.onYield = nullptr;
  window.stop = false;
  // The last round had the silent destination, so the source boxes are already right and only the
  // target needs restoring.
  window.target = db->myBoxes();
  listTables();
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(listed(), (std::vector<Listed>{{"t", 1, true}}));
  EXPECT_TRUE(cnnTarget.isOpen());
}

TEST_F(ListTablesTest, ListsTheOrdinaryTablesOnTheSearchPathWithTheirCountsAllSelected) {
  // Views, the materialized view, the sequence, the single partitions and the schema off the
  // search path must all be left out. So must "MSysX", while "msysX" stays: that prefix is matched
  // by case.
  db->pgExec(R"(
    CREATE TABLE "Mixed Case" (id int);
    INSERT INTO "Mixed Case" SELECT generate_series(1, 3);
    CREATE TABLE "quo""te" (id int);
    INSERT INTO "quo""te" VALUES (1), (2);
    CREATE TABLE "back`tick" (id int);
    CREATE TABLE "MSysX" (id int);
    CREATE TABLE "msysX" (id int);
    INSERT INTO "msysX" VALUES (1);
    CREATE VIEW a_view AS SELECT * FROM "Mixed Case";
    CREATE MATERIALIZED VIEW a_matview AS SELECT * FROM "Mixed Case";
    CREATE SEQUENCE a_sequence;
    CREATE TABLE parted (id int, k int) PARTITION BY LIST (k);
    CREATE TABLE parted_one PARTITION OF parted FOR VALUES IN (1);
    CREATE TABLE parted_two PARTITION OF parted FOR VALUES IN (2);
    INSERT INTO parted VALUES (1, 1), (2, 1), (3, 2), (4, 2), (5, 2);
    CREATE SCHEMA off_path;
    CREATE TABLE off_path.hidden (id int);
  )");
  window.addListedRow("stale", 1);

  listTables();

  EXPECT_TRUE(window.boxes.empty());
  // Capitals sort before small letters, so "Mixed Case" comes ahead of "back`tick". The
  // partitioned table is one row with the rows of both partitions, 2 + 3 = 5. The stale row is
  // gone.
  EXPECT_EQ(listed(), (std::vector<Listed>{{"Mixed Case", 3, true},
                                           {"back`tick", 0, true},
                                           {"msysX", 1, true},
                                           {"parted", 5, true},
                                           {"quo\"te", 2, true}}));
  for (const FakeWindow::Row& row : window.rows) EXPECT_EQ(row.schema, "public") << row.name;
  EXPECT_TRUE(window.pointers.empty());
}

TEST_F(ListTablesTest, EmptySourceLeavesAnEmptyListWithoutABox) {
  window.addListedRow("stale", 1);

  listTables();

  // A source without tables is a success: the old row is cleared and both connections stay open.
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_TRUE(window.rows.empty());
  EXPECT_TRUE(cnnSource.isOpen());
  EXPECT_TRUE(cnnTarget.isOpen());
}

TEST_F(ListTablesTest, FailedCountKeepsTheRowsBeforeAndStopsTheListing) {
  db->pgExec(R"(
    CREATE TABLE a_first (id int);
    INSERT INTO a_first VALUES (1), (2);
    CREATE TABLE b_denied (id int);
    CREATE TABLE c_after (id int);
  )");
  const std::string password = "reader-secret";
  // Roles belong to the whole server and not to one database, so the name is built from the
  // scratch database's own.
  role.emplace(*db, db->name() + "_reader", password);
  // Only b_denied lacks the grant. It sorts between the other two, so the failure falls in the
  // middle of the listing.
  db->pgExec("GRANT SELECT ON a_first, c_after TO " + pgQuoteIdent(role->name()));
  window.source.user = role->name();
  window.source.password = password;

  listTables();

  ASSERT_EQ(window.boxes.size(), 1u);
  // The prefix is "Error " and not "Postgresql Error ": this failure comes from counting, after
  // both servers were reached.
  EXPECT_EQ(window.boxes[0].title, errorTitle("Error ", err::kPostgres));
  EXPECT_EQ(window.boxes[0].icon, MessageIcon::Exclamation);
  EXPECT_NE(window.boxes[0].text.find("permission denied"), std::string::npos) << window.boxes[0].text;
  // 42501 is the SQLSTATE for insufficient privilege.
  EXPECT_NE(window.boxes[0].text.find("42501"), std::string::npos) << window.boxes[0].text;
  // The row is added before its count is taken, so b_denied stays, without a count and unselected.
  // c_after could be read but is not reached.
  EXPECT_EQ(listed(), (std::vector<Listed>{{"a_first", 2, true}, {"b_denied", std::nullopt, false}}));
  // Unlike a failed opening, which leaves the pointer alone, a failed count sets it to the
  // default. The connections stay open as well.
  EXPECT_EQ(window.pointers, std::vector<Pointer>{Pointer::Default});
  EXPECT_TRUE(cnnSource.isOpen());
  EXPECT_TRUE(cnnTarget.isOpen());
}

// ";" and "}" would end or break the value in the strings if they went in unbraced; the blanks at
// both ends would be lost to trimming.
TEST_F(ListTablesTest, PasswordWithSeparatorsBracesAndBlanksLogsInToBothServers) {
  const std::string password = " p;w}d{=x'y ";
  role.emplace(*db, db->name() + "_pw", password);
  // The same name serves twice because the two accounts live on different servers.
  user.emplace(*db, db->name() + "_pw", password);
  // Without the grant the login would work but the count would fail and raise a box.
  db->pgExec("CREATE TABLE t (id int); GRANT SELECT ON t TO " + pgQuoteIdent(role->name()));
  window.source.user = role->name();
  window.source.password = password;
  window.target.user = user->name();
  window.target.password = password;

  listTables();

  EXPECT_TRUE(window.boxes.empty());
  EXPECT_TRUE(cnnSource.isOpen());
  EXPECT_TRUE(cnnTarget.isOpen());
  EXPECT_EQ(listed(), (std::vector<Listed>{{"t", 0, true}}));
}

}  // namespace
}  // namespace qb::test
