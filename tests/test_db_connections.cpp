/*
 * Drives the PostgreSQL and MySQL clients through opening, failing and carrying on, mostly against
 * live scratch databases. Failures are compared by the number in the thrown DbError, which
 * errorNumberOf extracts. Several tests then run one more statement on the same connection, since
 * an error must not cost the session. The last test starts its own server, with and without TLS.
 */
#include <gtest/gtest.h>

#include "db/connection_string.h"
#include "db/error.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "support/private_mariadb.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// Gives 0 when the work throws nothing, so an expected number also proves that an error came.
// Exceptions of other types pass through and fail the test.
long errorNumberOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const DbError& e) {
    return e.number();
  }
  return 0;
}

TEST(DbConnections, OpenOnAnOpenConnectionIsRefusedAndKeepsIt) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  PgConnection pg;
  pg.open(buildSourceString(db.pgBoxes()));
  EXPECT_EQ(errorNumberOf([&] { pg.open(buildSourceString(db.pgBoxes())); }), err::kObjectOpen);
  EXPECT_EQ(pg.exec("SELECT 1").value(0, 0), "1");
  MyConnection my;
  my.open(buildTargetString(db.myBoxes()));
  EXPECT_EQ(errorNumberOf([&] { my.open(buildTargetString(db.myBoxes())); }), err::kObjectOpen);
  EXPECT_NO_THROW(my.execute("SELECT 1"));
}

TEST(DbConnections, ClosedConnectionsReportTheClosedState) {
  PgConnection pg;
  MyConnection my;
  // Neither object has been opened, so this test needs no servers.
  EXPECT_EQ(errorNumberOf([&] { pg.exec("SELECT 1"); }), err::kConnectionClosed);
  EXPECT_EQ(errorNumberOf([&] { my.execute("SELECT 1"); }), err::kConnectionClosed);
  EXPECT_EQ(errorNumberOf([&] { my.beginTrans(); }), err::kConnectionClosed);
}

TEST(DbConnections, SourceSessionRunsTheConnectionSettingsInUtf8) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  EXPECT_EQ(db.pgScalar("SHOW DateStyle"), "ISO, DMY");
  EXPECT_EQ(db.pgScalar("SHOW client_encoding"), "UTF8");
}

TEST(DbConnections, PostgresErrorsCarryTheProviderNumberAndSqlstate) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  try {
    db.pg().exec("SELECT * FROM no_such_table");
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.number(), err::kPostgres);
    EXPECT_EQ(e.sqlstate(), "42P01");
    EXPECT_NE(e.description().find("no_such_table"), std::string::npos) << e.description();
    EXPECT_NE(e.description().find("42P01"), std::string::npos) << e.description();
  }
}

TEST(DbConnections, AnErrorInALaterStatementOfATextIsReportedAndTheConnectionStaysUsable) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.myExec("CREATE TABLE t (v int)");
  // 1146 is the server's number for a table that does not exist. Row 1 stays because its statement
  // had already run, and row 3 is never inserted.
  EXPECT_EQ(errorNumberOf([&] { db.my().execute("INSERT INTO t VALUES (1);\r\nINSERT INTO nowhere VALUES (2);\r\nINSERT INTO t VALUES (3)"); }),
            1146);
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(v) FROM t"), "1") << "the statements after the failing one do not run";
}

TEST(DbConnections, DestinationSessionIsStrictAndKeepsNotes) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.myExec("CREATE TABLE t (s varchar(3), d decimal(4,1))");
  // Four characters do not fit varchar(3). A strict session refuses them with 1406, where a lax
  // one would cut the text and only warn.
  EXPECT_EQ(errorNumberOf([&] { db.my().execute("INSERT INTO t (s) VALUES ('abcd')"); }), 1406);
  db.myExec("INSERT INTO t (d) VALUES (1.25)");
  // 1.25 has one decimal too many for decimal(4,1). Rounding it is no error even in strict mode,
  // so the warning count is the only sign of it, and it has to be read before another statement
  // replaces it.
  EXPECT_EQ(mysql_warning_count(db.my().handle()), 1u) << "a rounded decimal must be counted";
}

TEST(DbConnections, TheClientNeverSendsAFileTheServerNames) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.myExec("CREATE TABLE t (line text)");
  EXPECT_NE(errorNumberOf([&] { db.my().execute("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t"); }), 0);
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
  EXPECT_NO_THROW(db.my().execute("SELECT 1")) << "the connection stays usable";
}

// An empty cipher means a session without encryption. A missing row or value comes back as the
// word NULL, so that it is not taken for an empty cipher.
std::string sslCipher(MyConnection& my) {
  MyResult r = my.query("SHOW STATUS LIKE 'Ssl_cipher'");
  std::vector<std::optional<std::string>> row;
  if (!r.next(row) || row.size() < 2 || !row[1]) return "NULL";
  return *row[1];
}

// The destination session is encrypted whenever the server offers TLS, and a server without TLS
// still takes the connection. The server's certificate is not checked.
TEST(DbConnections, TheDestinationUsesTlsWhenTheServerOffersIt) {
  QB_REQUIRE_SERVERS();
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "server with TLS" : "server without TLS");
    PrivateMariaDb server(tls);
    MyConnection my;
    my.open(buildTargetString(server.boxes()));
    EXPECT_EQ(sslCipher(my).empty(), !tls) << sslCipher(my);
    // Two statements go in one text, and the query after them works only if the results of both
    // have been read off the connection.
    my.execute("CREATE TABLE t (v int); INSERT INTO t VALUES (1), (2)");
    MyResult r = my.query("SELECT SUM(v) FROM t");
    std::vector<std::optional<std::string>> row;
    ASSERT_TRUE(r.next(row));
    EXPECT_EQ(row[0], "3");
  }
}

}  // namespace
}  // namespace qb::test
