#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/loopback.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// A server not reached, or the other side's server at an address, is said with its host and port
// and what usually causes it, before anything is read or written.
TEST(CliConnectMessages, AServerNotReachedOrOfTheOtherKindIsNamed) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  const ClosedPort closed;
  ConnectionBoxes pg = db.pgBoxes(), my = db.myBoxes();
  ConnectionBoxes pgAtMyPort = pg, myAtPgPort = my, myClosed = my;
  pgAtMyPort.port = my.port;
  myAtPgPort.port = pg.port;
  myClosed.port = closed.port();
  struct Case {
    const char* name;
    ConnectionBoxes from, to;
    std::string errPart;
  } cases[] = {
      {"a MySQL port given to --from", pgAtMyPort, my,
       "cannot open the source: the server at " + my.host + ":" + my.port + " answers as MySQL, not PostgreSQL"},
      {"a PostgreSQL port given to --to", pg, myAtPgPort,
       "cannot open the destination: the server at " + my.host + ":" + pg.port + " answers as PostgreSQL, not MySQL"},
      {"a destination port nobody listens on", pg, myClosed,
       "is a MySQL or MariaDB server running at " + my.host + ":" + closed.port() + " and accepting TCP/IP connections?"},
  };
  for (const Case& c : cases) {
    const CliOutcome run = runCli({"--from", sourceUri(c.from), "--to", targetUri(c.to)});
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_NE(run.err.find(c.errPart), std::string::npos) << c.name << "\n" << run.err;
  }
}

}  // namespace
}  // namespace qb::test
