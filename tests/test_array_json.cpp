#include <gtest/gtest.h>

#include <string>

#include "support/servers.h"
#include "types/pg_array.h"
#include "types/value_form.h"

namespace qb::test {
namespace {

// An array's output text, as the change stream carries it, read as the JSON the copy's query makes
// of the same value on the source.
TEST(ArrayJson, TheStreamsTextGivesTheCopysJson) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  const char* values[] = {
      "ARRAY['a', 'b c', NULL, 'q\"x', E'\\\\', E'\\t\\x01é', '', 'NULL', ' pad ', '{', 'a,b']::text[]",
      "'{}'::text[]",
      "'{{1,2},{3,NULL}}'::int[]",
      "'[0:1]={7,8}'::int[]",
      "ARRAY[1.5, -2, NULL]::numeric[]",
      "ARRAY[true, false]",
      "ARRAY['10.0.0.1/32'::inet, '10.1.0.0/16']",
      "ARRAY['2024-01-02 03:04:05.5'::timestamp]",
      "ARRAY['{\"k\": [1, 2]}'::jsonb, 'null']",
      "ARRAY[ARRAY['x y', 'z'], ARRAY['', NULL]]",
  };
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const std::string text = db.pgScalar(std::string("SELECT (") + value + ")::text");
    const std::string copied = valueForm(SentAs::JsonArray).select(std::string("(") + value + ")");
    EXPECT_EQ(arrayTextAsJson(text).value_or("(none)"), db.pgScalar("SELECT " + copied));
  }
}

TEST(ArrayJson, RefusesWhatIsNoArray) {
  for (const char* text : {"", "{", "{a", "{a,}", "{\"a}", "{a}x", "[1:2]{a,b}", "{{{{{{{1}}}}}}}", "a"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(arrayTextAsJson(text), std::nullopt);
  }
}

}  // namespace
}  // namespace qb::test
