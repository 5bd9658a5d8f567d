/*
 * Opens PostgreSQL and MySQL connections through a WaitPort and compares the errors with what the
 * client libraries' blocking calls report for the same boxes and limit. Each entry of kSides pairs
 * an opening with its blocking counterpart and a test server's boxes, so one test body can run
 * over both databases. RecordingWait timestamps its yields and can ask to stop, which shows
 * whether the caller stays live and whether a stop ends the attempt. Tests that must log in
 * require the test servers; the rest need only a local listener.
 */
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <mysql.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/connection_string.h"
#include "db/error.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/wait.h"
#include "support/loopback.h"
#include "support/servers.h"

namespace qb::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Records when it was yielded to; asks to stop once it has been yielded to `stopAfter` times.
struct RecordingWait : WaitPort {
  // Taken at construction, so offsets in yields count from the declaration of the object; declare
  // it right before the opening it measures.
  Clock::time_point start = Clock::now();
  std::vector<Clock::duration> yields;
  size_t stopAfter = 0;  // 0: never
  void yield() override { yields.push_back(Clock::now() - start); }
  // With stopAfter = 3 the first two yields leave this false and the third turns it true. It stays
  // true until yields is cleared.
  bool stopRequested() const override { return stopAfter != 0 && yields.size() >= stopAfter; }
  size_t yieldsWithin(std::chrono::milliseconds span) const {
    size_t n = 0;
    for (auto at : yields) n += at < span;
    return n;
  }
};

ConnectionBoxes boxesAt(const std::string& host, const std::string& port) {
  return {host, port, "qb", "nobody", "not-a-password"};
}

// What the connection libraries' own blocking calls report for the same boxes and limit: the
// messages users knew before the openings stopped blocking.
DbError blockingPgError(const ConnectionBoxes& b, seconds limit) {
  // Named rather than a temporary, because values below keeps only the c_str() pointer until the
  // connect call.
  const std::string timeout = std::to_string(limit.count());
  // Parallel to values, entry by entry; libpq stops at the null name, so a new keyword goes before
  // it in both arrays.
  const char* names[] = {"host", "port", "dbname", "user", "password", "connect_timeout", "client_encoding", nullptr};
  const char* values[] = {b.host.c_str(), b.port.c_str(), b.database.c_str(), b.user.c_str(), b.password.c_str(),
                          timeout.c_str(), "UTF8", nullptr};
  // libpq hands back a PGconn even when connecting fails, and it needs PQfinish either way. The
  // final 0 keeps dbname a plain name instead of expanding it as a connection string.
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(names, values, 0), &PQfinish);
  // Copied because the text belongs to the connection. libpq ends it with a newline, which is
  // trimmed so that the SQLSTATE suffix follows on the same line.
  std::string message = PQerrorMessage(conn.get());
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return DbError(err::kPostgres, message + " [SQLSTATE 08001]", "08001");
}

DbError blockingMyError(const ConnectionBoxes& b, seconds limit) {
  std::unique_ptr<MYSQL, decltype(&mysql_close)> m(mysql_init(nullptr), &mysql_close);
  const unsigned timeout = static_cast<unsigned>(limit.count());
  const my_bool verify = 0;
  // Options take effect only if set between mysql_init and mysql_real_connect. The timeout is
  // passed by address, the character set name as the string itself.
  mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  mysql_ssl_set(m.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (mysql_real_connect(m.get(), b.host.c_str(), b.user.c_str(), b.password.c_str(), b.database.c_str(),
                         static_cast<unsigned>(std::stoul(b.port)), nullptr, CLIENT_MULTI_STATEMENTS))
    return DbError(0, "connected");
  return DbError(mysql_errno(m.get()), mysql_error(m.get()));
}

// One side of the window: how it opens, and what the blocking call said for the same boxes.
struct Side {
  const char* name;
  std::function<void(const ConnectionBoxes&, WaitPort&, seconds)> open;
  std::function<DbError(const ConnectionBoxes&, seconds)> blocking;
  std::function<ConnectionBoxes()> server;  // boxes of the test server
};

// Order matters: the refused-port test takes index 0 as the source and 1 as the destination. The
// server boxes sit behind a function so that serverEnv() is dereferenced only when a test asks,
// not during static initialization.
const Side kSides[] = {
    {"source",
     [](const ConnectionBoxes& b, WaitPort& w, seconds limit) {
       PgConnection pg;
       pg.open(buildSourceString(b), w, limit);
     },
     blockingPgError, [] { return serverEnv()->pg; }},
    {"destination",
     [](const ConnectionBoxes& b, WaitPort& w, seconds limit) {
       MyConnection my;
       my.open(buildTargetString(b), w, limit);
     },
     blockingMyError, [] { return serverEnv()->my; }},
};

// Turns a thrown DbError into a value to compare; other exception types pass through. Success
// gives "no error", which differs from the "connected" of blockingMyError, so a case where both
// sides connect still fails.
DbError errorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const DbError& e) {
    return e;
  }
  return DbError(0, "no error");
}

TEST(ConnectWait, ASilentServerKeepsTheCallerLiveAndTimesOutAsTheBlockingCallDid) {
  const seconds limit{2};
  for (const Side& side : kSides) {
    SCOPED_TRACE(side.name);
    SilentListener silent;
    const ConnectionBoxes boxes = boxesAt("127.0.0.1", silent.port());
    RecordingWait wait;
    const DbError got = errorOf([&] { side.open(boxes, wait, limit); });
    // Runs after the opening and on the same listener, which is why two accepted connections are
    // expected below.
    const DbError before = side.blocking(boxes, limit);
    EXPECT_EQ(got.number(), before.number());
    EXPECT_EQ(got.description(), before.description());
    EXPECT_GE(silent.accepted(), 2) << "both attempts reached the listener";
    EXPECT_GE(wait.yieldsWithin(std::chrono::milliseconds(1000)), 5u) << "the wait yields while the server is silent";
    // An assertion, not an expectation: back() on an empty vector is undefined.
    ASSERT_FALSE(wait.yields.empty());
    EXPECT_GE(wait.yields.back(), std::chrono::milliseconds(1500)) << "and goes on yielding until the limit";
  }
}

TEST(ConnectWait, AStopDuringTheAttemptAbandonsItAtOnce) {
  for (const Side& side : kSides) {
    SCOPED_TRACE(side.name);
    SilentListener silent;
    RecordingWait wait;
    wait.stopAfter = 3;
    const auto started = Clock::now();
    EXPECT_THROW(side.open(boxesAt("127.0.0.1", silent.port()), wait, kConnectLimit), RunStopped);
    // Exactly three: the stop is noticed after the third yield, before another one happens.
    EXPECT_EQ(wait.yields.size(), 3u);
    // Generous: only a wait that ignored the stop would come near the limit.
    EXPECT_LT(Clock::now() - started, kConnectLimit / 3);
  }
}

// The stop reaches the attempt through the connection object, which stays closed and can open again.
TEST(ConnectWait, AConnectionWhoseAttemptWasStoppedOpensAgain) {
  QB_REQUIRE_SERVERS();
  SilentListener silent;
  RecordingWait stopping;
  stopping.stopAfter = 2;
  PgConnection pg;
  EXPECT_THROW(pg.open(buildSourceString(boxesAt("127.0.0.1", silent.port())), stopping), RunStopped);
  EXPECT_FALSE(pg.isOpen());
  pg.open(buildSourceString(serverEnv()->pg));
  // A query proves the reopened connection usable, beyond what isOpen() says.
  EXPECT_EQ(pg.exec("SELECT 1").value(0, 0), "1");

  MyConnection my;
  // Without this the two yields left from the first half would make stopRequested() true before
  // the second attempt had yielded at all.
  stopping.yields.clear();
  EXPECT_THROW(my.open(buildTargetString(boxesAt("127.0.0.1", silent.port())), stopping), RunStopped);
  EXPECT_FALSE(my.isOpen());
  my.open(buildTargetString(serverEnv()->my));
  EXPECT_EQ(my.query("SELECT 1 + 1").columns(), 1u);
}

TEST(ConnectWait, FailuresReadAsTheBlockingCallReportedThem) {
  QB_REQUIRE_SERVERS();
  ClosedPort closed;
  struct Case {
    const char* what;
    std::function<ConnectionBoxes(const Side&)> boxes;
  };
  // Boxes are built per side because two cases start from that side's working server and spoil one
  // field. The .invalid domain is reserved, so that name never resolves and the port does not
  // matter.
  const Case cases[] = {
      {"unknown host", [](const Side&) { return boxesAt("no-such-host.invalid", "5432"); }},
      {"wrong password",
       [](const Side& side) {
         ConnectionBoxes b = side.server();
         b.password = "not-the-password";
         return b;
       }},
      {"unknown user",
       [](const Side& side) {
         ConnectionBoxes b = side.server();
         b.user = "nobody_here";
         return b;
       }},
  };
  for (const Side& side : kSides)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(side.name) + ", " + c.what);
      const ConnectionBoxes boxes = c.boxes(side);
      const DbError got = errorOf([&] { side.open(boxes, noWait(), kConnectLimit); });
      const DbError before = side.blocking(boxes, kConnectLimit);
      EXPECT_EQ(got.number(), before.number());
      EXPECT_EQ(got.description(), before.description());
      EXPECT_EQ(got.description().find("not-the-password"), std::string::npos);
    }

  // A refused port: the source's text is libpq's own; the destination's names the refusal as the
  // system reports it (the blocking call named the still-running connect instead).
  const ConnectionBoxes refused = boxesAt("127.0.0.1", closed.port());
  const DbError pg = errorOf([&] { kSides[0].open(refused, noWait(), kConnectLimit); });
  EXPECT_EQ(pg.description(), blockingPgError(refused, kConnectLimit).description());
  const DbError my = errorOf([&] { kSides[1].open(refused, noWait(), kConnectLimit); });
  // 2002 is the client library's connection error, and 111 is Linux's number for a refused
  // connection, so this text is tied to that platform.
  EXPECT_EQ(my.number(), 2002);
  EXPECT_EQ(my.description(), "Can't connect to server on '127.0.0.1' (111)");
}

// The command line's connect_timeout reads as libpq's blocking connect read it.
TEST(ConnectWait, TheSourceKeywordsKeepTheirConnectTimeoutMeaning) {
  SilentListener silent;
  const auto keywords = [&](const std::string& timeout) {
    return std::vector<std::pair<std::string, std::string>>{
        {"host", "127.0.0.1"}, {"port", silent.port()}, {"dbname", "qb"}, {"user", "nobody"}, {"connect_timeout", timeout}};
  };
  const DbError invalid = errorOf([&] { PgConnection().openKeywords(keywords("soon")); });
  EXPECT_EQ(invalid.description(),
            "invalid integer value \"soon\" for connection option \"connect_timeout\" [SQLSTATE 08001]");

  // One second is raised to two; the wait ends with libpq's own words.
  RecordingWait wait;
  // The blanks around the number are accepted, as libpq does.
  const DbError late = errorOf([&] { PgConnection().openKeywords(keywords(" 1 "), wait); });
  // Searched for, not compared whole, because the listener's port can vary.
  EXPECT_NE(late.description().find("failed: timeout expired [SQLSTATE 08001]"), std::string::npos)
      << late.description();
  // A limit of one second taken literally would end near 1000 ms; 1900 leaves 100 ms of slack
  // below the raised limit of 2000.
  EXPECT_GE(wait.yields.back(), std::chrono::milliseconds(1900));
}

}  // namespace
}  // namespace qb::test
