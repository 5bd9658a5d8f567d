/*
 * Checks connection strings as plain text, with no server: boxes are written out as source or
 * target strings, values are braced where needed, and the parser must give back what was typed.
 */
#include <gtest/gtest.h>

#include "db/connection_string.h"
#include "db/error.h"

namespace qb {
namespace {

// The semicolon inside CONNSETTINGS is written %3b, since a bare one would end the value.
TEST(ConnectionString, SourceStringKeepsOrdinaryValuesAsTyped) {
  ConnectionBoxes b{"db.example", "5432", "shop", "alice", "s3cret"};
  EXPECT_EQ(buildSourceString(b),
            "Provider=MSDASQL;Driver={PostgreSQL ANSI};SERVER=db.example;PORT=5432;DATABASE=shop;UID=alice;"
            "PWD=s3cret;CONNSETTINGS=SET Datestyle TO 'DMY'%3b;BOOLSASCHAR=0;TEXTASLONGVARCHAR=1;TrueIsMinus1=1;");
}

TEST(ConnectionString, TargetStringWithEmptyBoxesLeavesEmptyValues) {
  EXPECT_EQ(buildTargetString({}),
            "Driver={MySQL ODBC 5.1 Driver};SERVER=;PORT=;DATABASE=;UID=;PWD=;MULTI_STATEMENTS=1;");
}

// A closing brace inside a braced value is doubled, so {x} becomes {{x}}}: opening brace, {x}} and
// closing brace.
TEST(ConnectionString, ValuesNeedingBracesAreBraced) {
  struct Case {
    const char* value;
    const char* written;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a;b", "{a;b}"},
      {"a}b", "{a}}b}"},
      {"{x}", "{{x}}}"},
      {" lead", "{ lead}"},
      {"trail ", "{trail }"},
      {"in side", "in side"},
      {"a;UID=root", "{a;UID=root}"},
  };
  for (const auto& c : cases) EXPECT_EQ(odbcValue(c.value), c.written) << c.value;
}

TEST(ConnectionString, ParseRoundTripsEveryBoxValue) {
  // The last value would plant its own PWD ahead of the real one if UID were written without
  // braces.
  const char* values[] = {"", "plain", "a;b", "a}b;c{", "}}", " both ", "x=y", "a;PWD=evil"};
  for (const char* v : values) {
    ConnectionBoxes b{"h", "1", "d", v, v};
    auto keys = parseConnectionString(buildTargetString(b));
    EXPECT_EQ(keys["UID"], v);
    EXPECT_EQ(keys["PWD"], v);
    EXPECT_EQ(keys["MULTI_STATEMENTS"], "1");
    EXPECT_EQ(keys["SERVER"], "h");
  }
}

TEST(ConnectionString, ParseIsCaseInsensitiveAndKeepsFirstOccurrence) {
  // An entry without an equals sign is skipped, and %3b comes back undecoded.
  auto keys = parseConnectionString("server=a;Port=7; uid =u;SERVER=b;junk;CONNSETTINGS=SET x%3b;");
  EXPECT_EQ(keys["SERVER"], "a");
  EXPECT_EQ(keys["PORT"], "7");
  EXPECT_EQ(keys["UID"], "u");
  EXPECT_EQ(keys["CONNSETTINGS"], "SET x%3b");
}

TEST(ConnectionString, UnclosedBraceIsAnError) {
  // The brace never closes, so ;UID=x cannot count as a separate key.
  EXPECT_THROW(parseConnectionString("PWD={abc;UID=x"), DbError);
}

}  // namespace
}  // namespace qb
