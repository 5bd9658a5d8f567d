#include <gtest/gtest.h>

#include <string>

#include "db/error.h"
#include "follow/values.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb::follow {
namespace {

// A changed row's values arrive as each type prints itself under the stream's pinned settings; they
// must reach the destination as the copy's query sends them, or a row changed after the copy
// would differ from one copied.
TEST(FollowValues, ReadAsTheCopySendsThem) {
  const struct {
    SentAs sent;
    ValueKind kind;
    const char* text;
    const char* expected;
  } cases[] = {
      {SentAs::AsIs, ValueKind::Text, "a\tb\\c", "a\tb\\c"},
      {SentAs::AsInteger, ValueKind::Text, "t", "1"},
      {SentAs::AsInteger, ValueKind::Text, "f", "0"},
      // a real widened as float8 widens it: the double nearest the float, not the shortest decimal
      {SentAs::AsDouble, ValueKind::Number, "0.1", "0.10000000149011612"},
      {SentAs::AsDouble, ValueKind::Number, "3", "3"},
      {SentAs::AsNumeric, ValueKind::Number, "-$1,234.56", "-1234.56"},
      {SentAs::AtUtc, ValueKind::Temporal, "2024-01-01 18:04:05.25+00", "2024-01-01 18:04:05.25"},
      {SentAs::AsIs, ValueKind::Bytes, "\\x00ff", "\\x00ff"},
      {SentAs::UuidHex, ValueKind::Text, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc999c0b4ef8bb6d6bb9bd380a11"},
      // a CHAR keeps no trailing blanks, and a row is looked up by what it keeps
      {SentAs::Unpadded, ValueKind::Text, " a b  ", " a b"},
      {SentAs::Unpadded, ValueKind::Text, "   ", ""},
  };
  for (const auto& c : cases) {
    const CopyField field{"c", "c", c.sent, c.kind};
    EXPECT_EQ(sentText(field, c.text), c.expected) << c.text;
  }
}

TEST(FollowValues, RefusesWhatTheCopyRefusesNamingTheColumn) {
  const struct {
    SentAs sent;
    ValueKind kind;
    const char* text;
  } cases[] = {
      {SentAs::AsIs, ValueKind::Number, "NaN"},
      {SentAs::AsIs, ValueKind::Number, "0.1234567890123456789012345678901"},
      {SentAs::AsDouble, ValueKind::Number, "-Infinity"},
      {SentAs::AsIs, ValueKind::Temporal, "infinity"},
      {SentAs::AtUtc, ValueKind::Temporal, "0044-03-15 10:00:00+00 BC"},
      {SentAs::AsInteger, ValueKind::Text, "maybe"},
      {SentAs::Microseconds, ValueKind::Microseconds, "1 mon 2 days"},
      {SentAs::Microseconds, ValueKind::Microseconds, "-1 years"},
      {SentAs::Microseconds, ValueKind::Microseconds, "3 fortnights"},
      {SentAs::Microseconds, ValueKind::Microseconds, "01:02"},
      // The stream sends a large object's id, never its bytes.
      {SentAs::LargeObject, ValueKind::Bytes, "16385"},
  };
  for (const auto& c : cases) {
    const CopyField field{"src", "dst", c.sent, c.kind};
    try {
      sentText(field, c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("`dst`"), std::string::npos) << e.what();
    }
  }
}

// bytea goes into the statement as a hex literal written from the text that came: anything but hex
// digits after "\\x" could end the literal early.
TEST(FollowValues, BytesBecomeAHexLiteralOnlyFromHexDigits) {
  const CopyField field{"src", "dst", SentAs::AsIs, ValueKind::Bytes};
  std::string out;
  appendLiteral(nullptr, field, "\\x00fF", out);  // bytes never reach the client library's quoting
  EXPECT_EQ(out, "X'00fF'");
  for (const char* text : {"\\x0g", "\\x'', 1); DROP TABLE t; --", "\\x0", "00ff", "\\x 0", "\\x00\n"}) {
    try {
      out.clear();
      appendLiteral(nullptr, field, text, out);
      ADD_FAILURE() << text << " was accepted as " << out;
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("`dst`: the source sent bytes in an unexpected form"), std::string::npos)
          << e.what();
    }
  }
}

// The stream's interval text read as microseconds must give the number the copy's query has the
// source compute, or a row changed during the follow would differ from one copied.
TEST(FollowValues, IntervalsAsTheSourceCountsTheirMicroseconds) {
  QB_REQUIRE_SERVERS();
  test::ScratchDatabases db;
  const PgResult res = db.pg().exec(
      "SELECT x::text, (extract(epoch FROM x) * 1000000)::bigint::text FROM (VALUES ('0'::interval), ('01:30:00'), "
      "('-1 days +01:00:00.5'), ('2 days'), ('-00:00:00.000001'), ('106751991 days 04:00:54.775807'), "
      "('-3 days -04:05:06.7'), ('1 day -00:00:01'), ('+5 days 23:59:59.999999'), ('100000 hours')) AS v(x)");
  const CopyField field{"c", "c", SentAs::Microseconds, ValueKind::Microseconds};
  for (int i = 0; i < res.rows(); ++i) EXPECT_EQ(sentText(field, res.value(i, 0)), res.value(i, 1)) << res.value(i, 0);
}

}  // namespace
}  // namespace qb::follow
