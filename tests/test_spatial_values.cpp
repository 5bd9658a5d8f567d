#include <gtest/gtest.h>

#include <string>

#include "db/error.h"
#include "db/pg_types.h"
#include "types/type_table.h"
#include "types/value_form.h"
#include "types/wkb.h"

namespace qb {
namespace {

// PostGIS's type modifier: the SRID from bit 8, the kind from bit 2, Z and M in the lowest two.
int typmod(int kind, int srid, bool z = false) { return (srid << 8) | (kind << 2) | (z ? 2 : 0); }

PgColumnType spatial(const char* name, int mod) {
  PgColumnType t;
  t.oid = 90000;  // an extension's type has an OID of the database's own
  t.name = name;
  t.typmod = mod;
  return t;
}

TEST(SpatialTypes, KindAndSridFromTheModifier) {
  const struct {
    const char* type;
    int typmod;
    const char* expected;
    int srid;  // 0: none, each value keeps its own
  } cases[] = {
      {"geometry", -1, "geometry", 0},
      {"geometry", typmod(1, 4326), "point", 4326},
      {"geometry", typmod(2, 3857), "linestring", 3857},
      {"geometry", typmod(3, 4326), "polygon", 4326},
      {"geometry", typmod(4, 3857), "multipoint", 3857},
      {"geometry", typmod(5, 4326), "multilinestring", 4326},
      {"geometry", typmod(6, 900913), "multipolygon", 900913},
      {"geometry", typmod(7, 0), "geometrycollection", 0},
      {"geometry", typmod(0, 4326), "geometry", 4326},
      // Z columns keep their kind; their values fail, counted by the check
      {"geometry", typmod(1, 4326, true), "point", 4326},
      // a curve has no MySQL kind
      {"geometry", typmod(8, 4326), "geometry", 4326},
      {"geography", -1, "geometry", 4326},
      {"geography", typmod(1, 0), "point", 4326},
      {"geography", typmod(3, 4269), "polygon", 4269},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.typmod));
    const PgTypeRule rule = ruleFor(spatial(c.type, c.typmod));
    EXPECT_EQ(rule.type.text(), c.expected);
    EXPECT_EQ(rule.type.srid.value_or(0), c.srid);
    EXPECT_EQ(rule.sent, SentAs::Wkb);
    EXPECT_EQ(rule.form, CanonicalForm::Geometry);
    EXPECT_EQ(rule.checks, ValueChecks::Geometry);
  }
  // Another type of that name is the extension's only as a base type.
  PgColumnType domainLike = spatial("geometry", -1);
  domainLike.typtype = 'c';
  EXPECT_EQ(ruleFor(domainLike).type.text(), "longtext");
}

// The stream's text of a geometry (hex EWKB, either byte order) becomes the bytes MySQL stores: the
// SRID in 4 little-endian bytes, then the WKB in little-endian order without PostGIS's flags.
TEST(SpatialValues, ExtendedWkbBecomesWhatMySqlStores) {
  const std::string point = "0101000000000000000000f03f0000000000000040";  // POINT(1 2), little-endian
  const struct {
    const char* label;
    std::string ewkb;
    std::string expected;
  } cases[] = {
      {"SRID 4326", "0101000020E6100000000000000000F03F0000000000000040", "\\xe6100000" + point},
      {"big-endian", "0020000001000010E63FF00000000000004000000000000000", "\\xe6100000" + point},
      {"no SRID", "0101000000000000000000F03F0000000000000040", "\\x00000000" + point},
      // LINESTRING(0 0, 1 1), big-endian, the count rewritten too
      {"linestring", "000000000200000002000000000000000000000000000000003FF00000000000003FF0000000000000",
       "\\x0000000001020000000200000000000000000000000000000000000000000000000000f03f000000000000f03f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(mysqlGeometryHex(c.ewkb), c.expected);
    EXPECT_EQ(valueForm(SentAs::Wkb).stream(c.ewkb), c.expected);
  }
  // MULTIPOINT((2 3)) of SRID 3857: a little-endian collection of one big-endian point.
  EXPECT_EQ(mysqlGeometryHex("0104000020110F000001000000" "00" "00000001" "4000000000000000" "4008000000000000"),
            "\\x110f0000" "0104000000" "01000000" "0101000000" "0000000000000040" "0000000000000840");
}

TEST(SpatialValues, RefusesWhatMySqlCannotHoldAndMalformedInput) {
  const std::string xy = "000000000000F03F0000000000000040";
  const struct {
    const char* label;
    std::string ewkb;
    long number;
    const char* reason;
  } cases[] = {
      {"Z flag", "01010000A0E6100000" + xy + "0000000000000840", err::kOverflow, "Z or M"},
      {"M flag", "0101000060E6100000" + xy + "0000000000000840", err::kOverflow, "Z or M"},
      {"ISO Z", "01E9030000" + xy + "0000000000000840", err::kOverflow, "Z or M"},
      {"circular string", "0108000000" "01000000" + xy, err::kOverflow, "curve"},
      {"TIN", "0110000000" "00000000", err::kOverflow, "curve"},
      {"triangle", "0111000000" "00000000", err::kOverflow, "curve"},
      {"type 0", "0100000000" + xy, err::kOverflow, "curve"},
      {"truncated point", "0101000000000000000000F03F", err::kTypeMismatch, "unexpected form"},
      {"trailing bytes", "0101000000" + xy + "00", err::kTypeMismatch, "unexpected form"},
      {"odd length", "0101000000" + xy + "0", err::kTypeMismatch, "unexpected form"},
      {"not hex", "0101000000" + xy.substr(0, 30) + "zz", err::kTypeMismatch, "unexpected form"},
      {"byte order 2", "0201000000" + xy, err::kTypeMismatch, "unexpected form"},
      {"empty", "", err::kTypeMismatch, "unexpected form"},
      // a count beyond what the input holds is refused before anything is reserved for it
      {"huge count", "0102000000FFFFFFFF" + xy, err::kTypeMismatch, "unexpected form"},
      {"SRID on a part", "0104000000010000000101000020E6100000" + xy, err::kTypeMismatch, "unexpected form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      const std::string out = mysqlGeometryHex(c.ewkb);
      ADD_FAILURE() << "accepted as " << out;
    } catch (const ValueRefused& e) {
      EXPECT_EQ(e.number, c.number);
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // Collections within collections end at a depth, before the stack does.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "010700000001000000";
  deep += "0101000000" + xy;
  EXPECT_THROW(mysqlGeometryHex(deep), ValueRefused);
}

}  // namespace
}  // namespace qb
