#include "types/type_table.h"

#include <algorithm>
#include <iterator>

#include "db/pg_types.h"

namespace qb {

namespace {

using B = MyBase;
using F = CanonicalForm;
using K = ValueKind;
using S = SentAs;
using C = ValueChecks;

// Row keys of their own (no built-in type has OID 0 to 2).
constexpr uint32_t kEnumRow = 1, kArrayRow = 2, kUnlistedRow = 0;
// PostGIS's types, which have OIDs of the database's own.
constexpr uint32_t kGeometryRow = 3, kGeographyRow = 4;
// The lo extension's large-object ids, a domain over oid.
constexpr uint32_t kLargeObjectRow = 5;

using Row = PgTypeRow;

const Row kRows[] = {
    {pgtype::kBool, {MyType::boolean(), S::AsInteger, K::Text, F::Boolean}},
    {pgtype::kBytea, {MyType::of(B::LongBlob), S::AsIs, K::Bytes, F::Bytes}},
    {pgtype::kChar, {MyType::of(B::Char, 1), S::Unpadded, K::Text, F::PaddedText}},
    {pgtype::kName, {MyType::of(B::VarChar, 63)}},
    {pgtype::kInt8, {MyType::of(B::BigInt), S::AsIs, K::Text, F::Integer}},
    {pgtype::kInt2, {MyType::of(B::SmallInt), S::AsIs, K::Text, F::Integer}},
    {pgtype::kInt4, {MyType::of(B::Integer), S::AsIs, K::Text, F::Integer}},
    {pgtype::kText, {MyType::of(B::LongText)}},
    {pgtype::kOid, {MyType::of(B::BigInt), S::AsIs, K::Text, F::Integer}},
    {pgtype::kCidr, {MyType::of(B::VarChar, 50)}},
    // The shortest text of a real can read back as a double above the largest float (3.4028235e38);
    // as a double its text is the float's exact value.
    {pgtype::kFloat4, {MyType::of(B::Float), S::AsDouble, K::Number, F::Real, C::FloatingPoint}},
    {pgtype::kFloat8, {MyType::of(B::Double), S::AsIs, K::Number, F::Double, C::FloatingPoint}},
    // A 64-bit count of cents: 17 digits before the point and 2 after, every value exact.
    {pgtype::kMoney, {MyType::decimal(19, 2), S::AsNumeric, K::Number, F::Decimal}},
    {pgtype::kMacaddr, {MyType::of(B::VarChar, 17)}},
    {pgtype::kInet, {MyType::of(B::VarChar, 50)}},
    {pgtype::kBpchar, {MyType::of(B::Char), S::Unpadded, K::Text, F::PaddedText}, Sizing::Character},
    {pgtype::kVarchar, {MyType::of(B::VarChar)}, Sizing::Character},
    {pgtype::kDate, {MyType::of(B::Date), S::AsIs, K::Temporal, F::Date, C::Temporal}},
    {pgtype::kTime, {MyType::of(B::Time), S::AsIs, K::Text, F::Time}, Sizing::Seconds},
    {pgtype::kTimestamp, {MyType::of(B::DateTime), S::AsIs, K::Temporal, F::Timestamp, C::Temporal}, Sizing::Seconds},
    {pgtype::kTimestamptz, {MyType::of(B::DateTime), S::AtUtc, K::Temporal, F::TimestampUtc, C::Temporal},
     Sizing::Seconds},
    {pgtype::kInterval, {MyType::of(B::VarChar, 255)}},
    {pgtype::kTimetz, {MyType::of(B::VarChar, 255)}},
    {pgtype::kNumeric, {MyType::widestDecimal(), S::AsIs, K::Number, F::Decimal, C::Numeric}, Sizing::Numeric},
    {pgtype::kUuid, {MyType::of(B::Text)}},
    // Enums: MySQL's ENUM of the same labels, which refuses any other value as PostgreSQL does.
    {kEnumRow, {MyType::of(B::Enum)}, Sizing::Labels},
    // PostGIS: MySQL's spatial type of the same kind, its values as the SRID and WKB MySQL stores.
    {kGeometryRow, {MyType::of(B::Geometry), S::Wkb, K::Geometry, F::Geometry, C::Geometry}, Sizing::Spatial},
    {kGeographyRow, {MyType::of(B::Geometry), S::Wkb, K::Geometry, F::Geometry, C::Geometry}, Sizing::Spatial},
    // Arrays, and json, xml, ranges, geometric and bit-string types and every type not listed: their
    // text form.
    {kArrayRow, {MyType::of(B::LongText)}},
    {kLargeObjectRow, {MyType::of(B::LongBlob), S::LargeObject, K::Bytes, F::Bytes}},
    {kUnlistedRow, {MyType::of(B::LongText)}},
};

// A uuid's text: one byte a character, looked up without case as PostgreSQL reads an upper-case uuid.
MyType uuidChar(int length) {
  MyType t = MyType::of(MyBase::Char, length);
  t.ascii = true;
  t.collation = "ascii_general_ci";
  return t;
}

// What the conventions change of the window's table.
const std::vector<Row>& mappingRows(Mapping mapping) {
  static const Row kUuidHex = {pgtype::kUuid, {uuidChar(32), S::UuidHex, K::Text, F::UuidHex}};
  static const std::vector<Row> kPortable = {
      {pgtype::kUuid, {uuidChar(36)}},
      {pgtype::kJson, {MyType::of(B::Json), S::AsIs, K::Text, F::Json}},
      {pgtype::kJsonb, {MyType::of(B::Json), S::AsIs, K::Text, F::Json}},
      {kArrayRow, {MyType::of(B::Json), S::JsonArray, K::Text, F::Json}},
  };
  const auto portableWith = [](std::vector<Row> changed) {
    std::vector<Row> rows = kPortable;
    rows.insert(rows.end(), changed.begin(), changed.end());
    return rows;
  };
  // Django's ArrayField is PostgreSQL's own: the text stays.
  static const std::vector<Row> kDjango = portableWith({
      kUuidHex,
      {kArrayRow, {MyType::of(B::LongText)}},
      {pgtype::kInterval, {MyType::of(B::BigInt), S::Microseconds, K::Microseconds, F::Microseconds, C::Months}},
  });
  // Rails declares t.string as varchar(255) on MySQL; a longer value fails its row.
  static const std::vector<Row> kRails = portableWith({
      {pgtype::kUuid, {uuidChar(36), S::UuidMadeByClient}},
      {pgtype::kVarchar, {MyType::of(B::VarChar)}, Sizing::ShortCharacter},
  });
  // SQLAlchemy's Interval on MySQL is a DATETIME counted from 1970-01-01; its GUID recipe 32 hex digits.
  static const std::vector<Row> kSqlAlchemy = portableWith({
      kUuidHex,
      {pgtype::kInterval, {MyType::of(B::DateTime, 6), S::EpochDateTime, K::Microseconds, F::EpochDateTime, C::Months}},
  });
  static const std::vector<Row> kNone;
  switch (mapping) {
    case Mapping::Portable: return kPortable;
    case Mapping::Django: return kDjango;
    case Mapping::Rails: return kRails;
    case Mapping::SqlAlchemy: return kSqlAlchemy;
    case Mapping::Window: break;
  }
  return kNone;
}

// The forms a column can be cast to: per form the types it fits (a row key) and its rule.
struct CastRow {
  CastForm form;
  uint32_t key;
  PgTypeRule rule;
};

const std::vector<CastRow>& castRows() {
  static const std::vector<CastRow> rows = [] {
    const PgTypeRule text{MyType::of(B::LongText)};
    const PgTypeRule json{MyType::of(B::Json), S::AsIs, K::Text, F::Json};
    const CastForm dashed{"uuid-dashed", "char(36) ascii, lower case with dashes"};
    const CastForm hex{"uuid-hex", "char(32) of hex digits"};
    const CastForm intervalText{"interval-text", "its text in varchar(255)"};
    const CastForm micros{"interval-microseconds", "bigint microseconds, a day counting 24 hours"};
    const CastForm datetime{"interval-datetime", "datetime(6) that long after 1970-01-01 00:00"};
    const CastForm asJson{"json", "JSON"};
    const CastForm asText{"text", "its text in longtext"};
    return std::vector<CastRow>{
        {dashed, pgtype::kUuid, {uuidChar(36)}},
        {hex, pgtype::kUuid, {uuidChar(32), S::UuidHex, K::Text, F::UuidHex}},
        {intervalText, pgtype::kInterval, {MyType::of(B::VarChar, 255)}},
        {micros, pgtype::kInterval, {MyType::of(B::BigInt), S::Microseconds, K::Microseconds, F::Microseconds, C::Months}},
        {datetime, pgtype::kInterval,
         {MyType::of(B::DateTime, 6), S::EpochDateTime, K::Microseconds, F::EpochDateTime, C::Months}},
        {asJson, pgtype::kJson, json},
        {asJson, pgtype::kJsonb, json},
        {asJson, kArrayRow, {MyType::of(B::Json), S::JsonArray, K::Text, F::Json}},
        {asText, pgtype::kUuid, text},
        {asText, pgtype::kInterval, text},
        {asText, pgtype::kJson, text},
        {asText, pgtype::kJsonb, text},
        {asText, kArrayRow, text},
    };
  }();
  return rows;
}

constexpr int kMaxShortLength = 255;
// A numeric of no more digits than this and no scale holds only values MySQL's integer holds.
constexpr int kIntegerDigits = 9;
constexpr int kDefaultSecondsDigits = 6;
constexpr int kVarHeader = 4;  // typmods of character and numeric types count the varlena header

uint32_t rowKey(const PgColumnType& column) {
  // box[] alone delimits its elements by ';': its text stays.
  if (column.category == 'A') return column.name == "_box" ? kUnlistedRow : kArrayRow;
  if (column.largeObject) return kLargeObjectRow;
  if (column.typtype == 'e') return kEnumRow;
  if (column.typtype == 'b' && column.name == "geometry") return kGeometryRow;
  if (column.typtype == 'b' && column.name == "geography") return kGeographyRow;
  return column.oid;
}

MyType numericType(int typmod) {
  if (typmod < kVarHeader) return MyType::widestDecimal();
  const int packed = typmod - kVarHeader;
  int precision = (packed >> 16) & 0xffff;
  int scale = ((packed & 0x7ff) ^ 1024) - 1024;  // 11-bit signed: numeric(5,-2) is allowed
  // A negative scale rounds to tens, hundreds, ...: those digits are whole digits on MySQL.
  if (scale < 0) {
    precision -= scale;
    scale = 0;
  }
  precision = std::max(precision, scale);
  // Beyond MySQL's decimal: as wide as it goes, like an unconstrained numeric.
  if (precision > kWidestDecimalPrecision || scale > kWidestDecimalScale)
    return MyType::widestDecimal();
  if (scale == 0 && precision <= kIntegerDigits) return MyType::of(MyBase::Integer);
  return MyType::decimal(precision, scale);
}

// MySQL drops an ENUM label's trailing blanks, and takes no ENUM without labels: such an enum's
// labels go as text.
MyType enumType(const std::vector<std::string>& labels) {
  const bool kept = !labels.empty() && std::none_of(labels.begin(), labels.end(), [](const std::string& l) {
    return l.back() == ' ';
  });
  if (!kept) return MyType::of(MyBase::VarChar, kMaxShortLength);
  MyType type = MyType::of(MyBase::Enum);
  type.labels = labels;
  return type;
}

// PostGIS's kinds by their number in its type modifier; the others (curves, surfaces) are GEOMETRY,
// and their values fail.
constexpr MyBase kSpatialKinds[] = {MyBase::Geometry,   MyBase::Point,           MyBase::LineString,
                                    MyBase::Polygon,    MyBase::MultiPoint,      MyBase::MultiLineString,
                                    MyBase::MultiPolygon, MyBase::GeometryCollection};
constexpr int kGeographySrid = 4326;

MyType spatialType(const PgColumnType& column) {
  const bool geography = column.name == "geography";
  MyType type = MyType::of(MyBase::Geometry);
  if (column.typmod < 0) {
    if (geography) type.srid = kGeographySrid;
    return type;
  }
  // PostGIS's modifier: the SRID in 21 signed bits from bit 8, the kind in 6 bits from bit 2, Z and M below.
  const int typmod = column.typmod;
  const int srid = ((typmod & 0x0FFFFF00) - (typmod & 0x10000000)) >> 8;
  const int kind = (typmod & 0xFC) >> 2;
  if (kind < static_cast<int>(std::size(kSpatialKinds))) type.base = kSpatialKinds[kind];
  if (srid > 0) type.srid = srid;
  else if (geography) type.srid = kGeographySrid;
  return type;
}

MyType sized(const MyType& type, Sizing sizing, const PgColumnType& column) {
  const int typmod = column.typmod;
  switch (sizing) {
    case Sizing::Labels: return enumType(column.enumLabels);
    case Sizing::Fixed: return type;
    case Sizing::Character: {
      const int length = typmod >= kVarHeader ? typmod - kVarHeader : -1;
      if (length < 0 || length > kMaxShortLength) return MyType::of(MyBase::LongText);
      return MyType::of(type.base, length);
    }
    case Sizing::ShortCharacter: {
      const int length = typmod >= kVarHeader ? typmod - kVarHeader : kMaxShortLength;
      if (length > kMaxShortLength) return MyType::of(MyBase::LongText);
      return MyType::of(type.base, length);
    }
    case Sizing::Numeric: return numericType(typmod);
    case Sizing::Seconds: return MyType::of(type.base, typmod >= 0 ? typmod : kDefaultSecondsDigits);
    case Sizing::Spatial: return spatialType(column);
  }
  return type;
}

constexpr const char* kFormNames[] = {"integer",   "decimal",       "double",     "real",     "boolean",
                                      "bytes",     "text",          "padded text", "date",     "time",
                                      "timestamp", "timestamp utc", "count only", "uuid hex", "microseconds",
                                      "json",      "json document", "geometry",  "epoch datetime"};

}  // namespace

const char* canonicalFormName(CanonicalForm form) { return kFormNames[static_cast<int>(form)]; }

const std::vector<CastForm>& castForms() {
  static const std::vector<CastForm> forms = [] {
    std::vector<CastForm> out;
    for (const CastRow& row : castRows())
      if (std::none_of(out.begin(), out.end(), [&](const CastForm& f) { return std::string_view(f.name) == row.form.name; }))
        out.push_back(row.form);
    return out;
  }();
  return forms;
}

std::optional<PgTypeRule> castRule(std::string_view form, const PgColumnType& column) {
  const uint32_t key = rowKey(column);
  for (const CastRow& row : castRows())
    if (row.form.name == form && row.key == key) return row.rule;
  return std::nullopt;
}

const TypeTable& TypeTable::builtIn() {
  static const TypeTable table = [] {
    TypeTable t;
    t.rows_.assign(std::begin(kRows), std::end(kRows));
    return t;
  }();
  return table;
}

const TypeTable& TypeTable::of(Mapping mapping) {
  const auto make = [](Mapping m) {
    TypeTable t = builtIn().with(mappingRows(m));
    t.keepsCounterWidth_ = true;
    return t;
  };
  static const TypeTable portable = make(Mapping::Portable), django = make(Mapping::Django),
                         rails = make(Mapping::Rails), sqlAlchemy = make(Mapping::SqlAlchemy);
  switch (mapping) {
    case Mapping::Portable: return portable;
    case Mapping::Django: return django;
    case Mapping::Rails: return rails;
    case Mapping::SqlAlchemy: return sqlAlchemy;
    case Mapping::Window: break;
  }
  return builtIn();
}

TypeTable TypeTable::with(const std::vector<PgTypeRow>& rows) const {
  TypeTable t = *this;
  for (const Row& row : rows) t = t.with(row);
  return t;
}

TypeTable TypeTable::with(const PgTypeRow& row) const {
  TypeTable t = *this;
  const auto it = std::find_if(t.rows_.begin(), t.rows_.end(), [&](const Row& r) { return r.oid == row.oid; });
  if (it == t.rows_.end()) t.rows_.push_back(row);
  else *it = row;
  return t;
}

PgTypeRule TypeTable::ruleFor(const PgColumnType& column) const {
  const auto find = [this](uint32_t key) {
    return std::find_if(rows_.begin(), rows_.end(), [key](const Row& r) { return r.oid == key; });
  };
  auto it = find(rowKey(column));
  if (it == rows_.end()) it = find(kUnlistedRow);
  const Row& row = *it;
  PgTypeRule rule = row.rule;
  rule.type = sized(row.rule.type, row.sizing, column);
  // Text keeps the blanks that only a CHAR drops.
  if (rule.sent == SentAs::Unpadded && rule.type.base != MyBase::Char) rule.sent = SentAs::AsIs;
  // The window's counter is a bigint of its own; a mapping's keeps the source's integer width.
  if (column.autoIncrement) {
    const bool kept = keepsCounterWidth_ && (rule.type.base == MyBase::SmallInt || rule.type.base == MyBase::Integer ||
                                             rule.type.base == MyBase::BigInt);
    rule.type = MyType::of(kept ? rule.type.base : MyBase::BigInt);
    rule.type.autoIncrement = rule.type.counterKey = true;
  }
  return rule;
}

bool TypeTable::lists(const PgColumnType& column) const {
  const uint32_t key = rowKey(column);
  return key != kUnlistedRow && std::any_of(rows_.begin(), rows_.end(), [key](const Row& r) { return r.oid == key; });
}

}  // namespace qb
