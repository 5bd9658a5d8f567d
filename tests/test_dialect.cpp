/*
 * Checks how a dialect is chosen from a server's version text or from an override name. The two
 * functions are tried alone first and then through a session, which needs the override in place
 * before it opens.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/connection_string.h"
#include "db/dialect.h"
#include "db/mysql.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace qb::test {
namespace {

struct VersionCase {
  const char* version;
  Dialect expected;
};

// A "mariadb" in either letter case decides, wherever it stands: "5.5.5-10.4.32-MariaDB-log" is
// MariaDB in spite of its leading 5.5.5.
TEST(Dialect, VersionTextDecidesTheServer) {
  const VersionCase cases[] = {
      {"10.11.6-MariaDB-0+deb12u1", Dialect::MariaDb},
      {"5.5.5-10.4.32-MariaDB-log", Dialect::MariaDb},
      {"11.4.2-mariadb", Dialect::MariaDb},
      {"8.0.36", Dialect::MySql8},
      {"8.4.0-0ubuntu0.24.04.1", Dialect::MySql8},
      {"5.7.44-log", Dialect::MySql8},  // older MySQL: the nearest dialect
      {"", Dialect::MySql8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(dialectOfServerVersion(c.version), c.expected);
  }
}

TEST(Dialect, OverrideNamesAreExact) {
  EXPECT_EQ(dialectNamed("mariadb"), Dialect::MariaDb);
  EXPECT_EQ(dialectNamed("MySQL8"), Dialect::MySql8);
  EXPECT_EQ(dialectNamed("mysql"), std::nullopt);
  EXPECT_EQ(dialectNamed(""), std::nullopt);
  // Names must survive the round trip, so a dialect's printed name can be used as an override.
  EXPECT_EQ(dialectNamed(dialectName(Dialect::MySql8)), Dialect::MySql8);
  EXPECT_EQ(dialectNamed(dialectName(Dialect::MariaDb)), Dialect::MariaDb);
}

TEST(Dialect, SessionTakesTheOverrideElseTheServersOwn) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  // A null override stands for an unset variable. "oracle" names no dialect, so the session falls
  // back to the server's own instead of failing.
  const struct {
    const char* override;
    Dialect expected;
  } cases[] = {{nullptr, Dialect::MariaDb}, {"mysql8", Dialect::MySql8}, {"mariadb", Dialect::MariaDb},
               {"oracle", Dialect::MariaDb}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override ? c.override : "(unset)");
    ScopedEnv env("QB_TARGET_DIALECT", c.override);
    MyConnection my;
    my.open(buildTargetString(db.myBoxes()));
    EXPECT_EQ(my.dialect(), c.expected);
  }
}

}  // namespace
}  // namespace qb::test
