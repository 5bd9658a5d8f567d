#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qb {

// The form a column's values travel in, from the source to the destination.
enum class SentAs {
  AsIs,             // the type's output text
  AsInteger,        // booleans as 1/0
  AsDouble,         // a real as the double of its exact value
  AsNumeric,        // money as a plain number
  AtUtc,            // a timestamp with time zone as UTC wall-clock time
  UuidHex,          // a uuid as its 32 lower-case hex digits
  // An interval as its whole microseconds; one holding months or years, which have no fixed length,
  // as its own text, which the copy refuses.
  Microseconds,
  // A blank-padded character's text without its trailing blanks, as a MySQL CHAR keeps it: the value
  // the stream looks a row up by.
  Unpadded,
  // A geometry as MySQL stores one: its SRID in 4 little-endian bytes, then its WKB (little-endian,
  // two dimensions), as "\\x" and hex digits. One MySQL has no form for (Z or M coordinates, a curve,
  // a surface of triangles) as the words saying so, which the copy refuses.
  Wkb,
  // A large-object id (the lo extension's type) as the object's bytes: the number means nothing on
  // the destination.
  LargeObject,
  // An interval as the datetime that long after 1970-01-01 00:00, as SQLAlchemy's Interval reads it
  // on MySQL; one holding months or years as its own text, which the copy refuses.
  EpochDateTime,
  // A uuid as its text, without a default the database makes: ActiveRecord reads such a default back
  // as its text ("uuid()") in place of the value.
  UuidMadeByClient,
  // An array as the JSON array of its elements' texts (nested by dimension, NULL as null), which an
  // application reads with one attribute declaration.
  JsonArray,
};

// A value the stream's conversion cannot give in its form: the error's number and why.
struct ValueRefused : std::runtime_error {
  ValueRefused(long number, const std::string& why) : std::runtime_error(why), number(number) {}
  long number;
};

// Everything that depends on a form, in one row, so that the copy, the stream, the verification
// and the table script cannot disagree on it.
struct ValueForm {
  // The expression the copy's source query reads the column by (its name quoted, or any
  // expression of its type); the verification hashes the same expression's value.
  std::string (*select)(const std::string& column);
  // A value's output text, as the replication stream sends it, made what `select` would have given.
  // Throws ValueRefused.
  std::string (*stream)(std::string_view text);
  // A column's translated default (MySQL text) for the values the column holds in this form;
  // nullopt: the column cannot compute it, and goes without.
  std::optional<std::string> (*defaultText)(const std::string& text);
};

const ValueForm& valueForm(SentAs sent);

// How a value too large to travel inside its row is read apart from it, piece by piece, for the types
// whose values can be that large (text, bytes, JSON) when sent as they are.
struct LargeValueForm {
  // A test of the column (its name quoted) that reads no value: its size, raw or as stored, is over
  // `bytes`. JSON has no raw size short of printing it: its stored size over an eighth of `bytes`.
  std::string (*isLarge)(const std::string& column, uint64_t bytes);
  // The value's size in bytes.
  std::string (*size)(const std::string& column);
  // The bytes of the value from byte $1 (from 1) for $2 bytes: of the UTF-8 text for text, so that a
  // piece may end inside a character.
  std::string (*piece)(const std::string& column);
  // The pieces a value is read in: each piece of text reads the whole value again, one of bytes
  // only its own part.
  unsigned pieces;
  bool text;  // the bytes are UTF-8 text
};

// nullptr for a type or form whose values always travel inside their rows.
const LargeValueForm* largeValueForm(uint32_t typeOid, SentAs sent);

// The expression the source query reads a column by (its name quoted), as the copy sends it.
std::string sentExpression(const std::string& sourceName, SentAs sent);

}  // namespace qb
