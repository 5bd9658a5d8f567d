#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/columns.h"
#include "types/my_type.h"
#include "types/value_form.h"

namespace qb {

// How a column's text in the source stream is checked and written.
enum class ValueKind {
  Text,      // written as it comes
  Number,    // NaN and the infinities have no MySQL equivalent
  Temporal,  // the infinities and BC dates have no MySQL equivalent
  Bytes,     // arrives as hex digits, stored as the bytes they stand for
  // Digits, or a datetime from 1970-01-01; an interval's text (one of months or years) has no such form.
  Microseconds,
  Geometry,      // bytes as Bytes; words in their place say why MySQL has no form for the value
};

// The value arrives as bytea's hex text and is stored as the bytes it stands for.
inline bool carriesBytes(ValueKind kind) { return kind == ValueKind::Bytes || kind == ValueKind::Geometry; }

// The text both servers give a value before hashing it, so that a value copied unchanged hashes
// alike on both sides.
enum class CanonicalForm {
  Integer,       // the digits
  Decimal,       // the exact digits, no trailing zeros after the point, no point after the last digit
  Double,        // the exact decimal expansion of the shortest round-trip text of the double
  Real,          // the same, of the double the copy sent for a real: a destination float
  Boolean,       // the stored number: 1 or 0 (anything else on the destination differs)
  Bytes,         // the lower-case hexadecimal digits of the value's SHA-256
  Text,          // UTF-8
  PaddedText,    // UTF-8 without trailing blanks: char(n) pads on one side only
  Date,          // YYYY-MM-DD
  Time,          // HH:MM:SS.ffffff
  Timestamp,     // YYYY-MM-DD HH:MM:SS.ffffff
  TimestampUtc,  // the same, of the UTC time (the copy writes timestamps with time zone as UTC)
  CountOnly,     // no shared text: only the non-NULL values are counted
  UuidHex,       // the uuid's 32 lower-case hex digits
  Microseconds,  // an interval's whole microseconds (one without months or years)
  Json,          // the text on MariaDB (LONGTEXT); on MySQL 8 JsonDocument
  // MySQL 8's JSON prints a document as jsonb does (keys by length then bytes, ", " and ": "): the
  // source's value as jsonb. A number MySQL keeps as a double prints otherwise, and differs.
  JsonDocument,
  Geometry,  // the lower-case hexadecimal digits of the SHA-256 of the SRID and WKB MySQL stores
  // An interval as a datetime from 1970-01-01: the copy's text (six fraction digits) on the source.
  EpochDateTime,
};

const char* canonicalFormName(CanonicalForm form);

// The values of a type that the copy refuses or the destination cannot hold, which --check counts.
enum class ValueChecks {
  None,
  FloatingPoint,  // NaN and the infinities
  Numeric,        // NaN, and the infinities from PostgreSQL 14
  Temporal,       // the infinities, BC dates and years past 9999
  Months,         // intervals holding months or years, which no count of microseconds stands for
  Geometry,       // Z or M coordinates, curves and triangle surfaces, which MySQL's geometries cannot hold
};

// Which mapping of the types a run uses: the window's own, or the command line's conventions of
// what applications read on MySQL.
enum class Mapping {
  Window,    // uuid as text, interval as its text, json as longtext
  Portable,  // uuid as char(36) ascii with dashes, json as JSON, interval as its text
  Django,    // as portable, but uuid as char(32) hex digits and interval as bigint microseconds
  Rails,     // as portable, but unbounded varchar as varchar(255) and no uuid the database makes
  SqlAlchemy,  // as portable, but uuid as char(32) hex digits and interval as a datetime from 1970-01-01
};

// Everything the tool does with one PostgreSQL type.
struct PgTypeRule {
  MyType type;  // the destination type (completed from the column's modifier where sized)
  SentAs sent = SentAs::AsIs;
  ValueKind kind = ValueKind::Text;
  CanonicalForm form = CanonicalForm::Text;
  ValueChecks checks = ValueChecks::None;
};

// How a row's destination type follows from the column's type modifier.
enum class Sizing {
  Fixed,      // as in the row
  Character,  // length from the modifier; unbounded or over 255 is long text
  Numeric,    // integer while every value fits, else decimal(p,s) from the modifier
  ShortCharacter,  // as Character, but unbounded is varchar(255), as applications declare strings on MySQL
  Seconds,    // fractional-second digits from the modifier, 6 when not given
  Labels,     // an ENUM of the column's enum labels in their order
  Spatial,    // the geometry's kind and SRID from PostGIS's modifier; a geography's SRID is 4326 unless given
};

// One row a PostgreSQL type; enums, arrays and unlisted types have rows of their own.
struct PgTypeRow {
  uint32_t oid;
  PgTypeRule rule;
  Sizing sizing = Sizing::Fixed;
};

// The type table: mapping a PostgreSQL type differently is a change of its row.
class TypeTable {
 public:
  // The window's table.
  static const TypeTable& builtIn();
  // The table of a mapping.
  static const TypeTable& of(Mapping mapping);

  // The same table with the row of that type replaced (or added).
  TypeTable with(const PgTypeRow& row) const;
  TypeTable with(const std::vector<PgTypeRow>& rows) const;

  // The rule of a column's type: its row, the destination type completed from the modifier, and an
  // auto-increment column's counter: bigint in the window's table, the source's width in a mapping's.
  PgTypeRule ruleFor(const PgColumnType& column) const;
  // Whether a row of its own maps the column's type (an enum's and an array's included), rather than
  // the row of every type not listed.
  bool lists(const PgColumnType& column) const;

 private:
  std::vector<PgTypeRow> rows_;
  // An application's next migration declares an integer foreign key to an integer identity key.
  bool keepsCounterWidth_ = false;
};

// A value form a column can be given by name (--cast TABLE.COLUMN=FORM), whatever the mapping.
struct CastForm {
  const char* name;
  const char* what;  // the form, as the check names it
};

// The forms by name, in the order the README's type table gives them.
const std::vector<CastForm>& castForms();

// The rule of a column given the form: nullopt where the form does not fit the column's type.
std::optional<PgTypeRule> castRule(std::string_view form, const PgColumnType& column);

// The built-in table's rule of a column's type.
inline PgTypeRule ruleFor(const PgColumnType& column) { return TypeTable::builtIn().ruleFor(column); }

}  // namespace qb
