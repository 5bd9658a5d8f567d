/*
 * Holds the table of edge values for checking a copy from PostgreSQL to MySQL. Each row gives a
 * source type and SQL expression, then the destination type and the exact text expected from it.
 * Where plain text would lose digits or be hard to compare, the row also names an expression to
 * read the column through. The long binary and ASCII values are generated on the source by SQL and
 * on the expected side by hexRange(), so both must run over the same range in the same order.
 */
#include "support/type_coverage.h"

#include <string>

namespace qb::test {

namespace {

// Starts at 1 because PostgreSQL text cannot hold a zero character. The ORDER BY fixes the order
// that the expected hex string relies on.
const char* const kAllAscii = "(SELECT string_agg(chr(i), '' ORDER BY i) FROM generate_series(1, 127) i)";
// Each number from 0 to 255 is written into a one-byte value, and the 256 values are joined in
// order.
const char* const kAllBytes =
    "(SELECT string_agg(set_byte('\\x00'::bytea, 0, i), ''::bytea ORDER BY i) FROM generate_series(0, 255) i)";

// Gives two upper-case digits for each number, as MySQL's HEX() does: 10 becomes "0A", and the
// range 1 to 3 becomes "010203". Both ends must lie within 0 to 255, since a larger number would
// index past the digits.
std::string hexRange(int from, int to) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int i = from; i <= to; ++i) s += {digits[i / 16], digits[i % 16]};
  return s;
}

}  // namespace

// The span views a static array, so it stays valid after the call. Source values pass through two
// layers of escaping: the C++ text E'\\\\N' reaches PostgreSQL as E'\\N', which is a backslash and
// an N.
std::span<const RoundTripCase> roundTripCases() {
  // Static because the cases keep bare pointers into these two strings, which must therefore
  // outlive the table and never change.
  static const std::string kAsciiHex = hexRange(1, 127);
  static const std::string kBytesHex = hexRange(0, 255);
  // Expected texts are what MySQL prints, not always what was written. A real is read as a double
  // to show its stored value, so 0.1 gives 0.10000000149011612, and -1.5e-45 rounds to the nearest
  // value a float can hold. The largest oid, 4294967295, exceeds a signed integer and needs
  // bigint. The long numeric fills decimal(65,30) with 35 digits before the point and 30 after.
  // Times with a zone are stored in UTC: 12:00 at +02 becomes 10:00, and 00:30 at +05:45 becomes
  // 18:45 on the day before.
  static const RoundTripCase cases[] = {
      {"smallint", "-32768", "smallint", "-32768"},
      {"smallint", "32767", "smallint", "32767"},
      {"integer", "-2147483648", "integer", "-2147483648"},
      {"bigint", "9223372036854775807", "bigint", "9223372036854775807"},
      {"bigint", "-9223372036854775808", "bigint", "-9223372036854775808"},
      {"oid", "4294967295", "bigint", "4294967295"},
      {"numeric(12,2)", "-9999999999.99", "decimal(12,2)", "-9999999999.99"},
      {"numeric(9,0)", "123456789", "integer", "123456789"},
      {"numeric", "12345678901234567890123456789012345.123456789012345678901234567890", "decimal(65,30)",
       "12345678901234567890123456789012345.123456789012345678901234567890"},
      {"real", "3.4028235e38", "float", "3.4028234663852886e38", "CAST(% AS DOUBLE)"},
      {"real", "-1.5e-45", "float", "-1.401298464324817e-45", "CAST(% AS DOUBLE)"},
      {"real", "0.1", "float", "0.10000000149011612", "CAST(% AS DOUBLE)"},
      {"double precision", "1.7976931348623157e308", "double", "1.7976931348623157e308"},
      {"double precision", "-4.9e-324", "double", "-5e-324"},
      {"double precision", "0.1", "double", "0.1"},
      // money's whole range, to the cent.
      {"money", "-92233720368547758.08", "decimal(19,2)", "-92233720368547758.08"},
      {"money", "92233720368547758.07", "decimal(19,2)", "92233720368547758.07"},
      {"money", "99999999999999.99", "decimal(19,2)", "99999999999999.99"},
      {"money", "1234567.89", "decimal(19,2)", "1234567.89"},
      {"boolean", "true", "tinyint(1)", "1"},
      {"boolean", "false", "tinyint(1)", "0"},
      {"flag", "true", "tinyint(1)", "1"},  // a domain over boolean
      {"char(5)", "'ab'", "char(5)", "ab"},
      {"\"char\"", "'x'", "char(1)", "x"},
      {"varchar(40)", "E'tab\\t nl\\n cr\\r ff\\f vt\\x0b bs\\\\ q''\"'", "varchar(40)", "tab\t nl\n cr\r ff\f vt\v bs\\ q'\""},
      {"varchar(40)", "''", "varchar(40)", ""},
      {"varchar(40)", "E'\\\\N'", "varchar(40)", "\\N"},  // a backslash and N, not NULL
      {"varchar(40)", "E'ends in a backslash\\\\'", "varchar(40)", "ends in a backslash\\"},
      {"name", "'pg_class'", "varchar(63)", "pg_class"},
      {"text", "'😀 𝄞 ü ß 中'", "longtext", "😀 𝄞 ü ß 中"},
      {"text", kAllAscii, "longtext", kAsciiHex.c_str(), "HEX(%)"},
      {"text", "E'\\\\0 \\\\Z \\\\b'", "longtext", "\\0 \\Z \\b"},  // MySQL escapes, meant literally
      {"bytea", kAllBytes, "longblob", kBytesHex.c_str(), "HEX(%)"},
      {"bytea", "''::bytea", "longblob", "", "HEX(%)"},
      {"bytea", "'\\x5c4e'::bytea", "longblob", "\\N"},  // the bytes of "\N"
      {"date", "'1000-01-01'", "date", "1000-01-01"},
      {"date", "'9999-12-31'", "date", "9999-12-31"},
      {"time", "'24:00:00'", "time(6)", "24:00:00.000000"},
      {"time(3)", "'23:59:59.999'", "time(3)", "23:59:59.999"},
      {"timestamp", "'9999-12-31 23:59:59.999999'", "datetime(6)", "9999-12-31 23:59:59.999999"},
      {"timestamp(0)", "'2000-02-29 12:00:00'", "datetime", "2000-02-29 12:00:00"},
      // Fractions that end in zeros, which PostgreSQL prints without them.
      {"timestamp", "'2000-01-01 00:00:10.5'", "datetime(6)", "2000-01-01 00:00:10.500000"},
      {"time", "'10:20:30.25'", "time(6)", "10:20:30.250000"},
      {"timestamptz", "'2020-06-01 12:00:00.1+02'", "datetime(6)", "2020-06-01 10:00:00.100000"},
      {"timestamptz", "'2020-06-01 12:00:00+02'", "datetime(6)", "2020-06-01 10:00:00.000000"},
      {"timestamptz", "'2021-01-01 00:30:00+05:45'", "datetime(6)", "2020-12-31 18:45:00.000000"},
      {"timetz", "'10:00:00+02'", "varchar(255)", "10:00:00+02"},
      {"interval", "'1 year 2 mons 3 days 04:05:06.5'", "varchar(255)", "1 year 2 mons 3 days 04:05:06.5"},
      {"inet", "'192.168.0.1/24'", "varchar(50)", "192.168.0.1/24"},
      {"cidr", "'10.0.0.0/8'", "varchar(50)", "10.0.0.0/8"},
      {"macaddr", "'08:00:2b:01:02:03'", "varchar(17)", "08:00:2b:01:02:03"},
      {"mood", "'it''s ok'", "varchar(255)", "it's ok"},
      {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "text", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"json", "'{\"k\": \"a\\\\b\"}'", "longtext", "{\"k\": \"a\\\\b\"}"},
      {"jsonb", "'{\"b\": [1, 2], \"a\": null}'", "longtext", "{\"a\": null, \"b\": [1, 2]}"},
      {"xml", "'<a x=\"1\">t</a>'", "longtext", "<a x=\"1\">t</a>"},
      {"integer[]", "'{1,NULL,3}'", "longtext", "{1,NULL,3}"},
      {"text[]", "ARRAY[E'a\\\\b', 'c d']", "longtext", "{\"a\\\\b\",\"c d\"}"},
      {"bit(3)", "B'101'", "longtext", "101"},
      {"point", "'(1.5,2)'", "longtext", "(1.5,2)"},
      {"int4range", "'[1,5)'", "longtext", "[1,5)"},
  };
  return cases;
}

}  // namespace qb::test
