#include "db/columns.h"

#include <algorithm>
#include <limits>

namespace qb {

namespace {

// One row per column of the table the listed name reaches (a single row with a null name when it
// has none, "found" false when the name reaches nothing). Domains are followed down to their base
// type; the nearest length or precision on the way is the one that holds.
constexpr const char* kDescribeSql = R"sql(
WITH RECURSIVE rel AS (SELECT to_regclass($1) AS oid),
chain AS (
  SELECT a.attnum, a.atttypid AS typid, a.atttypmod AS typmod, 0 AS depth
  FROM rel JOIN pg_attribute a ON a.attrelid = rel.oid
  WHERE a.attnum > 0 AND NOT a.attisdropped
  UNION ALL
  SELECT c.attnum, t.typbasetype, CASE WHEN c.typmod >= 0 THEN c.typmod ELSE t.typtypmod END, c.depth + 1
  FROM chain c JOIN pg_type t ON t.oid = c.typid
  WHERE t.typtype = 'd'
),
base AS (
  SELECT DISTINCT ON (attnum) attnum, typid, typmod FROM chain ORDER BY attnum, depth DESC
)
SELECT rel.oid IS NOT NULL,
       a.attname,
       a.attnotnull,
       a.attidentity <> '',
       b.typid,
       b.typmod,
       t.typtype,
       t.typcategory,
       format_type(a.atttypid, a.atttypmod),
       coalesce(pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%', false)
FROM rel
LEFT JOIN pg_attribute a ON a.attrelid = rel.oid AND a.attnum > 0 AND NOT a.attisdropped
LEFT JOIN base b ON b.attnum = a.attnum
LEFT JOIN pg_type t ON t.oid = b.typid
LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
ORDER BY a.attnum
)sql";

enum Col { kFound, kName, kNotNull, kIdentity, kTypeOid, kTypmod, kTypType, kTypCategory, kShown, kSerialDefault };

// How the reported sizes follow from the column's type modifier.
enum class Sizing {
  Fixed,      // as in the row
  Character,  // length from the modifier; unbounded or over 255 is long text
  Numeric,    // precision and scale from the modifier
  Seconds,    // fractional-second digits from the modifier, 6 when not given
};

struct PgTypeRow {
  uint32_t oid;
  int type;
  int32_t definedSize;
  uint8_t precision;
  uint8_t numericScale;
  Sizing sizing = Sizing::Fixed;
};

constexpr int32_t kLongSize = std::numeric_limits<int32_t>::max();
constexpr uint8_t kNotApplicable = 255;
constexpr int kMaxShortLength = 255;
constexpr int kMaxDecimalPrecision = 65, kMaxDecimalScale = 30;
constexpr int kDefaultSecondsDigits = 6;
constexpr int kVarHeader = 4;  // typmods of character and numeric types count the varlena header
constexpr uint32_t kInt4 = 23, kInt8 = 20;

constexpr PgTypeRow kPgTypes[] = {
    {16, 11, 2, kNotApplicable, kNotApplicable},        // boolean
    {17, 205, kLongSize, kNotApplicable, kNotApplicable},  // bytea
    {18, 129, 1, kNotApplicable, kNotApplicable},       // "char"
    {19, 200, 63, kNotApplicable, kNotApplicable},      // name
    {20, 20, 8, 19, 0},                                 // bigint
    {21, 2, 2, 5, 0},                                   // smallint
    {23, 3, 4, 10, 0},                                  // integer
    {25, 201, kLongSize, kNotApplicable, kNotApplicable},  // text
    {26, 20, 8, 19, 0},                                 // oid
    {650, 200, 50, kNotApplicable, kNotApplicable},     // cidr
    {700, 4, 4, 7, kNotApplicable},                     // real
    {701, 5, 8, 15, kNotApplicable},                    // double precision
    {790, 5, 8, 15, kNotApplicable},                    // money
    {829, 200, 17, kNotApplicable, kNotApplicable},     // macaddr
    {869, 200, 50, kNotApplicable, kNotApplicable},     // inet
    {1042, 129, 0, kNotApplicable, kNotApplicable, Sizing::Character},  // char(n)
    {1043, 200, 0, kNotApplicable, kNotApplicable, Sizing::Character},  // varchar(n)
    {1082, 133, 6, 10, 0},                              // date
    {1083, 134, 6, 8, 0, Sizing::Seconds},              // time
    {1114, 135, 16, 26, 0, Sizing::Seconds},            // timestamp
    {1184, 135, 16, 26, 0, Sizing::Seconds},            // timestamp with time zone
    {1186, 200, 255, kNotApplicable, kNotApplicable},   // interval
    {1266, 200, 255, kNotApplicable, kNotApplicable},   // time with time zone
    {1700, 131, 19, 0, 0, Sizing::Numeric},             // numeric
    {2950, 72, 16, kNotApplicable, kNotApplicable},     // uuid
};

constexpr PgTypeRow kEnumType{0, 200, 255, kNotApplicable, kNotApplicable};
// json, xml, arrays, ranges, geometric and bit-string types, and every type not listed: their text form.
constexpr PgTypeRow kLongText{0, 201, kLongSize, kNotApplicable, kNotApplicable};

const PgTypeRow& typeRow(uint32_t oid, char typtype, char category) {
  if (category == 'A') return kLongText;
  if (typtype == 'e') return kEnumType;
  const auto* row = std::find_if(std::begin(kPgTypes), std::end(kPgTypes),
                                 [&](const PgTypeRow& r) { return r.oid == oid; });
  return row == std::end(kPgTypes) ? kLongText : *row;
}

void applySizing(FieldInfo& f, Sizing sizing, int typmod) {
  switch (sizing) {
    case Sizing::Fixed:
      break;
    case Sizing::Character: {
      const int length = typmod >= kVarHeader ? typmod - kVarHeader : -1;
      if (length < 0 || length > kMaxShortLength) {
        f.type = kLongText.type;
        f.definedSize = kLongText.definedSize;
      } else {
        f.definedSize = length;
      }
      break;
    }
    case Sizing::Numeric: {
      int precision = kMaxDecimalPrecision, scale = kMaxDecimalScale;
      if (typmod >= kVarHeader) {
        const int packed = typmod - kVarHeader;
        precision = (packed >> 16) & 0xffff;
        scale = ((packed & 0x7ff) ^ 1024) - 1024;  // 11-bit signed: numeric(5,-2) is allowed
        // A negative scale rounds to tens, hundreds, ...: those digits are whole digits on MySQL.
        if (scale < 0) {
          precision -= scale;
          scale = 0;
        }
        precision = std::max(precision, scale);
        // Beyond MySQL's decimal: as wide as it goes, like an unconstrained numeric.
        if (precision > kMaxDecimalPrecision || scale > kMaxDecimalScale) {
          precision = kMaxDecimalPrecision;
          scale = kMaxDecimalScale;
        }
      }
      f.precision = static_cast<uint8_t>(precision);
      f.numericScale = static_cast<uint8_t>(scale);
      break;
    }
    case Sizing::Seconds:
      f.numericScale = static_cast<uint8_t>(typmod >= 0 ? typmod : kDefaultSecondsDigits);
      break;
  }
}

bool isTrue(std::string_view v) { return v == "t"; }

}  // namespace

std::vector<FieldInfo> describeTable(PgConnection& conn, const std::string& table) {
  PgResult res = conn.execParams(kDescribeSql, {pgQuoteIdent(table)});
  if (res.rows() == 0 || !isTrue(res.value(0, kFound)))
    throw DbError(err::kPostgres, "relation " + pgQuoteIdent(table) + " does not exist [SQLSTATE 42P01]", "42P01");
  std::vector<FieldInfo> fields;
  for (int r = 0; r < res.rows(); ++r) {
    if (res.isNull(r, kName)) continue;  // a table without columns
    const auto oid = static_cast<uint32_t>(std::stoul(std::string(res.value(r, kTypeOid))));
    const int typmod = std::stoi(std::string(res.value(r, kTypmod)));
    const auto typtype = res.value(r, kTypType), category = res.value(r, kTypCategory);
    const PgTypeRow& row = typeRow(oid, typtype.empty() ? ' ' : typtype[0], category.empty() ? ' ' : category[0]);

    FieldInfo f;
    f.name = std::string(res.value(r, kName));
    f.type = row.type;
    f.definedSize = row.definedSize;
    f.precision = row.precision;
    f.numericScale = row.numericScale;
    applySizing(f, row.sizing, typmod);
    const bool notNull = isTrue(res.value(r, kNotNull));
    f.attributes = notNull ? 0 : adFldIsNullable;
    const bool integer = oid == kInt4 || oid == kInt8;
    f.isAutoIncrement = integer && (isTrue(res.value(r, kIdentity)) ||
                                    (notNull && isTrue(res.value(r, kSerialDefault))));
    f.baseTypeOid = oid;
    f.pgTypeName = std::string(res.value(r, kShown));
    fields.push_back(std::move(f));
  }
  return fields;
}

}  // namespace qb
