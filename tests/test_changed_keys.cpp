/*
 * Feeds row changes of a table without a key to ChangedKeys and checks what it keeps for finding
 * those rows again. Each case starts from an empty ChangedKeys, replays a few changes through a
 * callback and then looks the table up by schema and name. A table marked whole needs no further
 * checks; otherwise the value sets, held by column position, are compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "follow/changed_keys.h"

namespace qb::follow {
namespace {

// One case sends the same table first as 'f' (FULL: updates and deletes carry the entire old row)
// and then as 'd', which without a primary key gives no old row.
Relation loose(char identity = 'f') {
  Relation r;
  r.schema = "public";
  r.name = "loose";
  r.replicaIdentity = identity;
  r.columns = {{true, "a", 23, -1}, {true, "b", 25, -1}};
  return r;
}

TupleValue text(const std::string& t) { return {TupleValue::Kind::Text, t}; }
const TupleValue kNull{TupleValue::Kind::Null, ""};
// Unlike kNull, which is a known value and is kept as std::nullopt, this gives nothing to search
// by, so its column becomes incomplete.
const TupleValue kUnchanged{TupleValue::Kind::Unchanged, ""};

// What a keyless table's changes leave to find its rows by: each column's values in the old and
// new rows, or the table marked whole where a row's old values are not all known.
TEST(ChangedKeysWithoutAKey, KeepEachColumnsValuesOrTheWholeTable) {
  struct Case {
    const char* what;
    std::function<void(ChangedKeys&)> changes;
    bool whole;
    std::set<std::optional<std::string>> a, b;  // expected when not whole
    bool bIncomplete = false;
  };
  const Case cases[] = {
      {"insert, update and delete",
       [](ChangedKeys& k) {
         k.inserted(loose(), {text("1"), text("x")});
         k.updated(loose(), {0, 'O', {text("2"), kNull}, {text("3"), text("y")}});
         k.deleted(loose(), {0, 'O', {text("1"), text("x")}});
       },
       false, {"1", "2", "3"}, {std::nullopt, "x", "y"}},
      {"an unchanged TOAST value", [](ChangedKeys& k) {
         k.inserted(loose(), {text("1"), text("x")});
         k.updated(loose(), {0, 'O', {text("1"), text("x")}, {text("2"), kUnchanged}});
       },
       false, {"1", "2"}, {}, true},
      {"an update without its old row", [](ChangedKeys& k) { k.updated(loose(), {0, std::nullopt, {}, {text("3"), text("y")}}); },
       true, {}, {}},
      {"a delete by key", [](ChangedKeys& k) { k.deleted(loose(), {0, 'K', {text("1"), kNull}}); }, true, {}, {}},
      {"the identity changed on the way", [](ChangedKeys& k) {
         k.inserted(loose(), {text("1"), text("x")});
         k.inserted(loose('d'), {text("2"), text("y")});
       },
       true, {}, {}},
      {"a truncate", [](ChangedKeys& k) {
         k.inserted(loose(), {text("1"), text("x")});
         k.truncated(loose());
       },
       true, {}, {}},
  };
  for (const Case& c : cases) {
    ChangedKeys keys;
    c.changes(keys);
    const ChangedKeys::Table* t = keys.find("public", "loose");
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->whole, c.whole) << c.what;
    if (c.whole) continue;
    ASSERT_TRUE(t->fullRows) << c.what;
    EXPECT_EQ(t->rowValues.at(0), c.a) << c.what;
    EXPECT_EQ(t->incomplete.at(1), c.bIncomplete) << c.what;
    // An incomplete column's set is not compared, since it cannot be relied on to find every row.
    if (!c.bIncomplete) {
      EXPECT_EQ(t->rowValues.at(1), c.b) << c.what;
    }
  }
}

}  // namespace
}  // namespace qb::follow
