/*
 * Checks that splitStatements cuts a text where the MySQL server does, and how firstLine shortens
 * a statement. One table of cases serves two tests: the first compares the pieces without a
 * server, the second sends the same text whole and compares the server's count. A new case must
 * therefore hold for both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/mysql.h"
#include "db/statement_text.h"
#include "support/servers.h"

namespace qb::test {
namespace {

struct SplitCase {
  const char* label;
  std::string text;
  std::vector<std::string> pieces;
  // Counted from 1, which leaves 0 free to mean no failure.
  size_t serverFailsAt;  // 0: the server runs every piece
};

// Pieces lose their semicolon but keep their blanks. An empty piece between two semicolons is
// kept, so that the numbers after it do not shift.
const std::vector<SplitCase> kSplitCases = {
    {"one statement", "SELECT 1", {"SELECT 1"}, 0},
    {"line ends stay with the next piece", "SELECT 1;\r\nSELECT 2;\r\n", {"SELECT 1", "\r\nSELECT 2"}, 0},
    {"quotes and backquotes hide ;", "SELECT 'a;b'; SELECT \"c;d\"; SELECT 1 AS `e;f`",
     {"SELECT 'a;b'", " SELECT \"c;d\"", " SELECT 1 AS `e;f`"}, 0},
    {"a doubled quote stays inside", "SELECT 'it''s;'; SELECT 2", {"SELECT 'it''s;'", " SELECT 2"}, 0},
    {"a backslash escapes a quote", "SELECT 'back\\';slash'; SELECT 2", {"SELECT 'back\\';slash'", " SELECT 2"}, 0},
    {"but not a backquote", "SELECT 1 AS `x\\`; SELECT 2", {"SELECT 1 AS `x\\`", " SELECT 2"}, 0},
    {"dash comment", "SELECT 1 -- no;split\n; SELECT 2", {"SELECT 1 -- no;split\n", " SELECT 2"}, 0},
    {"two dashes without a blank are minus signs", "SELECT 1--1; SELECT 2", {"SELECT 1--1", " SELECT 2"}, 0},
    {"hash comment", "SELECT 1 # no;split\n; SELECT 2", {"SELECT 1 # no;split\n", " SELECT 2"}, 0},
    {"block comment", "SELECT /* no;split */ 1; SELECT 2", {"SELECT /* no;split */ 1", " SELECT 2"}, 0},
    {"a comment after the last ; is a piece", "SELECT 1; -- note", {"SELECT 1", " -- note"}, 0},
    {"blanks after the last ; are not", "SELECT 1;  \r\n ", {"SELECT 1"}, 0},
    {"an empty piece between two ;", "SELECT 1;;SELECT 2", {"SELECT 1", "", "SELECT 2"}, 2},
    {"an empty text", "", {}, 1},
};

TEST(StatementText, SplitsWhereTheServerDoes) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string_view> pieces = splitStatements(c.text);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces);
  }
}

// The failing statement's number comes from the server and its text from the split: both must count
// the same way.
TEST(StatementText, TheServerCountsThePiecesTheSameWay) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.label);
    size_t finished = 0;
    size_t failedAt = 0;
    try {
      // The callback counts the statements before the last, and the line below counts the last
      // once execute returns. For "SELECT 1;;SELECT 2" it runs once, then statement 2 throws, so
      // finished is 1.
      db.my().execute(c.text, [&] { ++finished; });
      ++finished;
    } catch (const StatementError& e) {
      failedAt = e.statement();
      EXPECT_EQ(finished + 1, failedAt);
    }
    EXPECT_EQ(failedAt, c.serverFailsAt);
    // A failure ends the run early, so the counts can be compared just when there is none.
    if (!c.serverFailsAt) {
      EXPECT_EQ(finished, c.pieces.size());
    }
  }
}

// The limit counts bytes before the dots are added. In the last two cases é takes bytes 3 and 4: a
// limit of 3 backs up to "ab", a limit of 4 keeps it whole.
TEST(StatementText, FirstLineOfAStatement) {
  const struct {
    std::string statement;
    size_t maxBytes;
    std::string line;
  } cases[] = {
      {"\r\n  CREATE  INDEX `a` ON `t` (`x`)\r\nmore", 200, "CREATE  INDEX `a` ON `t` (`x`)"},
      {"ALTER TABLE t   \nADD x", 200, "ALTER TABLE t"},
      {" \r\n\t ", 200, ""},
      {"abcdef", 4, "abcd..."},
      {"ab\xC3\xA9" "cd", 3, "ab..."},  // not inside the two bytes of "é"
      {"ab\xC3\xA9" "cd", 4, "ab\xC3\xA9..."},
  };
  for (const auto& c : cases) EXPECT_EQ(firstLine(c.statement, c.maxBytes), c.line) << c.statement;
}

}  // namespace
}  // namespace qb::test
