#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "db/error.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// The MySQL database of the pair cannot be created because one of that name is already there: the
// PostgreSQL database created just before must not be left behind.
TEST(ScratchDatabases, AFailureCreatingTheSecondDatabaseDropsTheFirst) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases admin;
  const std::string clash = "qbt_clash_" + std::to_string(getpid());
  admin.myExec("CREATE DATABASE " + myQuoteIdent(clash));
  EXPECT_THROW(ScratchDatabases{clash}, DbError);
  EXPECT_EQ(admin.pgScalar("SELECT COUNT(*) FROM pg_database WHERE datname = '" + clash + "'"), "0");
  admin.myExec("DROP DATABASE " + myQuoteIdent(clash));
}

}  // namespace
}  // namespace qb::test
