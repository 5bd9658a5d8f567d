/*
 * Converts a table full of backslashes, tabs, line feeds and zero bytes while the destination runs
 * under NO_BACKSLASH_ESCAPES, then reads rows and defaults back as hex, so that no display or
 * quoting can hide a changed byte.
 */
#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// The rows and defaults travel escaped with backslashes; a destination whose sql_mode holds
// NO_BACKSLASH_ESCAPES must still receive them as they are.
TEST(BackslashEscapes, ArriveIntactUnderNoBackslashEscapes) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(
      "CREATE TABLE odd (id int PRIMARY KEY, t text, b bytea, d text DEFAULT E'C:\\\\dir', n varchar(8) DEFAULT E'a\\tb');"
      "INSERT INTO odd (id, t, b) VALUES (1, NULL, NULL), (2, E'tab\\there', '\\x00ff'), "
      "(3, E'back\\\\slash', '\\x5c4e'), (4, E'\\\\N', '\\x00'), (5, E'line\\nfeed', '\\x0d0a')");
  // A global sql_mode reaches only sessions opened afterwards, so this has to stand before runCli.
  const ServerGlobal mode(db, "sql_mode", "CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");

  const CliOutcome run = runCli({"--from", sourceUri(db.pgBoxes()), "--to", targetUri(db.myBoxes())});
  ASSERT_EQ(run.status, 0) << run.err;

  struct Row {
    const char* id;
    const char* text;   // HEX(t), or NULL
    const char* bytes;  // HEX(b), or NULL
  } rows[] = {
      {"1", "NULL", "NULL"},
      {"2", "7461620968657265", "00FF"},
      {"3", "6261636B5C736C617368", "5C4E"},
      {"4", "5C4E", "00"},
      {"5", "6C696E650A66656564", "0D0A"},
  };
  // Row 4 holds the two characters \N (5C4E), which must not be taken for the NULL of row 1.
  for (const Row& r : rows) {
    const std::string where = " FROM odd WHERE id = " + std::string(r.id);
    EXPECT_EQ(db.myScalar("SELECT HEX(t)" + where), r.text) << "row " << r.id;
    EXPECT_EQ(db.myScalar("SELECT HEX(b)" + where), r.bytes) << "row " << r.id;
  }
  // Only id is given, so d and n come from the converted column defaults.
  db.myExec("INSERT INTO odd (id) VALUES (99)");
  EXPECT_EQ(db.myScalar("SELECT HEX(d) FROM odd WHERE id = 99"), "433A5C646972");  // C:\dir
  EXPECT_EQ(db.myScalar("SELECT HEX(n) FROM odd WHERE id = 99"), "610962");        // a<tab>b
}

}  // namespace
}  // namespace qb::test
