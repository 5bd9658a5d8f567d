#include "convert/fingerprint.h"

#include <algorithm>
#include <string_view>

#include "db/identifier.h"
#include "db/pg_types.h"

namespace qb {

namespace {

// The destination prints the value in the canonical form as it stands: a decimal of the source's
// scale (the mapping keeps it), a datetime with six digits of fraction.
bool printedAlike(CanonicalForm form, const MyType& target) {
  switch (form) {
    case CanonicalForm::Decimal:
      // A source numeric without a declared scale reads as the widest decimal; its values keep scales of their own.
      return target.base == MyBase::Decimal && !target.isWidestDecimal();
    case CanonicalForm::Timestamp:
    case CanonicalForm::TimestampUtc: return target.base == MyBase::DateTime && target.length == 6;
    default: return false;
  }
}

// The exact decimal digits of the shortest text that reads back as the double, as MySQL prints it.
// PostgreSQL's shortest text is one digit longer where a shorter one lies exactly half-way to the
// neighbouring double and reads back by rounding to even, which MySQL takes: that digit is dropped
// (rounding down or up) when the shorter number still reads back as the same double.
std::string shortestDouble(const std::string& x) {
  const std::string n = "(" + x + "::text::numeric)";
  // The power of ten of the last digit, negated: 2 for 0.25, -3 for 7000.
  const std::string last = "(CASE WHEN min_scale(" + n + ") > 0 THEN min_scale(" + n + ") ELSE length(rtrim(" + n +
                           "::text, '0')) - length(" + n + "::text) END)";
  const std::string down = "trunc(" + n + ", " + last + " - 1)";
  const std::string up = "(" + down + " + sign(" + n + ") * ('1e' || (1 - " + last + "))::numeric)";
  return "CASE WHEN " + x + " = 0 THEN '0' ELSE trim_scale(CASE WHEN " + down + "::float8 = " + x + " THEN " + down +
         " WHEN CASE WHEN abs(" + up + ") <= 1.7976931348623157e308 THEN " + up + "::float8 = " + x + " END THEN " + up +
         " ELSE " + n + " END)::text END";
}

// A timestamp's ISO text with its fraction made six digits long. `c` tells whole seconds; `t` is
// the value printed.
std::string sixDigitFraction(const std::string& c, const std::string& t) {
  return "CASE WHEN date_trunc('second', " + c + ") = " + c + " THEN " + t + "::text || '.000000' ELSE rpad(" + t +
         "::text, 26, '0') END";
}

// PostgreSQL: the canonical text of a value, under the settings the source connection makes. `v` is
// the value as the copy's query sends it (its form's select), so the copy and the comparison read
// the same thing.
std::string sourceText(const std::string& c, const FingerprintColumn& column) {
  const uint32_t oid = column.sourceTypeOid;
  const std::string v = valueForm(column.sent).select(c);
  switch (column.form) {
    case CanonicalForm::Integer: return v + "::text";
    // A declared scale holds every value at that scale, as the destination's decimal prints it.
    case CanonicalForm::Decimal:
      return column.printedAlike ? v + "::numeric::text" : "trim_scale(" + v + "::numeric)::text";
    // The shortest text of a double read as numeric is exact; a real goes through the double the copy sends.
    case CanonicalForm::Double:
    case CanonicalForm::Real: return shortestDouble(v + "::float8");
    case CanonicalForm::Boolean: return v + "::integer::text";
    case CanonicalForm::Bytes: return "encode(sha256(" + v + "), 'hex')";
    // The copy reads every value's output text. A cast to text is the same but for inet, whose cast
    // always shows the netmask (abbrev() is its output text), and xml, whose cast keeps an XML
    // declaration its output leaves off.
    case CanonicalForm::Text:
      if (oid == pgtype::kInet) return "abbrev(" + v + ")";
      if (oid == pgtype::kXml) return "textin(xml_out(" + v + "))";
      return v + "::text";
    case CanonicalForm::PaddedText: return "rtrim(" + v + "::text, ' ')";
    // The ISO text of the session's DateStyle, far cheaper than to_char. It leaves a fraction's
    // trailing zeros off, so a timestamp's is padded.
    case CanonicalForm::Date: return v + "::text";
    case CanonicalForm::Time: return "to_char(" + v + ", 'HH24:MI:SS.US')";
    case CanonicalForm::Timestamp:
    case CanonicalForm::TimestampUtc: return sixDigitFraction(v, v);
    case CanonicalForm::UuidHex: return v + "::text";
    case CanonicalForm::Microseconds: return v + "::text";
    case CanonicalForm::EpochDateTime: return v;
    case CanonicalForm::Json: return v + "::text";
    case CanonicalForm::JsonDocument: return v + "::jsonb::text";
    // The bytes MySQL stores; a value it has no form for is not copied, and its words differ.
    case CanonicalForm::Geometry:
      return "CASE WHEN left(" + v + ", 2) = '\\x' THEN encode(sha256(decode(substr(" + v + ", 3), 'hex')), 'hex') ELSE " +
             v + " END";
    case CanonicalForm::CountOnly: break;
  }
  return v;
}

// MySQL prints the shortest round-trip text of a double, in positional or exponent notation by
// rules of its own: the exponent form is expanded to the positional digits PostgreSQL's numeric
// prints. A zero of either sign is "0".
std::string expandedDouble(const std::string& value, const std::string& text) {
  const std::string digits = "REPLACE(SUBSTRING_INDEX(TRIM(LEADING '-' FROM " + text + "), 'e', 1), '.', '')";
  const std::string exponent = "CAST(SUBSTRING_INDEX(" + text + ", 'e', -1) AS SIGNED)";
  const std::string count = "CAST(CHAR_LENGTH(" + digits + ") AS SIGNED)";
  return "IF(" + value + " = 0, '0', IF(LOCATE('e', " + text + ") = 0, " + text + ", CONCAT(IF(" + value +
         " < 0, '-', ''), IF(" + exponent + " < 0, CONCAT('0.', REPEAT('0', -" + exponent + " - 1), " + digits +
         "), IF(" + exponent + " >= " + count + " - 1, CONCAT(" + digits + ", REPEAT('0', " + exponent + " - " +
         count + " + 1)), CONCAT(LEFT(" + digits + ", " + exponent + " + 1), '.', SUBSTRING(" + digits + ", " +
         exponent + " + 2)))))))";
}

// MySQL or MariaDB: the same text, under the session the destination connection sets up.
std::string targetText(const std::string& c, const FingerprintColumn& column) {
  if (column.printedAlike) return c;
  switch (column.form) {
    case CanonicalForm::Integer: return c;
    case CanonicalForm::Decimal: {
      const std::string text = "CAST(" + c + " AS CHAR)";
      return "IF(LOCATE('.', " + text + ") = 0, " + text + ", TRIM(TRAILING '.' FROM TRIM(TRAILING '0' FROM " + text +
             ")))";
    }
    case CanonicalForm::Double: return expandedDouble(c, "CAST(" + c + " AS CHAR)");
    // A float prints with 6 digits; as a double it prints every digit of the value the copy sent.
    case CanonicalForm::Real: return expandedDouble("CAST(" + c + " AS DOUBLE)", "CAST(CAST(" + c + " AS DOUBLE) AS CHAR)");
    // The number itself: a boolean stored as -1 or 2 is not the source's 1.
    case CanonicalForm::Boolean: return c;
    // The digest, not the hexadecimal text: HEX() gives NULL for a value above half of
    // max_allowed_packet, and the row text would pass it too.
    case CanonicalForm::Bytes:
    case CanonicalForm::Geometry: return "SHA2(" + c + ", 256)";
    // A table that was there before the run may hold its text in another character set.
    case CanonicalForm::Text: return column.targetUtf8mb4 ? c : "CONVERT(" + c + " USING utf8mb4)";
    case CanonicalForm::PaddedText:
      return "TRIM(TRAILING ' ' FROM " + (column.targetUtf8mb4 ? c : "CONVERT(" + c + " USING utf8mb4)") + ")";
    case CanonicalForm::Date: return "DATE_FORMAT(" + c + ", '%Y-%m-%d')";
    case CanonicalForm::Time: return "TIME_FORMAT(" + c + ", '%H:%i:%s.%f')";
    case CanonicalForm::Timestamp:
    case CanonicalForm::TimestampUtc:
    case CanonicalForm::EpochDateTime: return "DATE_FORMAT(" + c + ", '%Y-%m-%d %H:%i:%s.%f')";
    // ascii text, never NULL-making under utf8mb4.
    case CanonicalForm::UuidHex: return "CONVERT(" + c + " USING utf8mb4)";
    case CanonicalForm::Microseconds: return c;
    // MariaDB's JSON is utf8mb4_bin, a collation CONCAT will not mix with the table's.
    case CanonicalForm::Json: return "CONVERT(" + c + " USING utf8mb4)";
    case CanonicalForm::JsonDocument: return "CONVERT(CAST(" + c + " AS CHAR) USING utf8mb4)";
    case CanonicalForm::CountOnly: break;
  }
  return c;
}

// A column's part of the row text, never NULL and never running into the next: free text carries
// its length in bytes ("N:" for NULL); the other forms print no "|" and never "N" ("N|" for NULL).
bool freeText(CanonicalForm form) {
  return form == CanonicalForm::Text || form == CanonicalForm::PaddedText || form == CanonicalForm::Json ||
         form == CanonicalForm::JsonDocument;
}

// The length counts the UTF-8 bytes the destination counts, whatever the source's encoding.
// A longer text goes into the row's text as its digest: the destination gives NULL for a CONCAT
// longer than its max_allowed_packet, which can be far below the rows LOAD DATA takes. The length
// before it tells which of the two a piece holds.
constexpr int kLongestTextInRow = 1024;

std::string sourcePiece(const FingerprintColumn& column, bool sourceUtf8) {
  const std::string v = sourceText(quoteIdentifier(column.sourceName, '"'), column);
  const std::string bytes = sourceUtf8 ? v : "convert_to(" + v + ", 'UTF8')";
  if (freeText(column.form))
    return "coalesce(octet_length(" + bytes + ") || ':' || CASE WHEN octet_length(" + bytes + ") > " +
           std::to_string(kLongestTextInRow) + " THEN encode(sha256(convert_to(" + v + ", 'UTF8')), 'hex') ELSE " + v +
           " END, 'N:')";
  return "coalesce(" + v + " || '|', 'N|')";
}

// Arguments of one flat CONCAT. A column the source holds NOT NULL goes without the marker: a NULL
// the destination holds there anyway makes the row's text NULL, drops its hash and so differs.
std::string targetPiece(const FingerprintColumn& column) {
  const std::string v = targetText(quoteIdentifier(column.targetName, '`'), column);
  if (freeText(column.form)) {
    const std::string part =
        "IF(LENGTH(" + v + ") > " + std::to_string(kLongestTextInRow) + ", SHA2(" + v + ", 256), " + v + ")";
    return column.nullable ? "IFNULL(LENGTH(" + v + "), 'N'), ':', IFNULL(" + part + ", '')"
                           : "LENGTH(" + v + "), ':', " + part;
  }
  return column.nullable ? "IFNULL(" + v + ", 'N'), '|'" : v + ", '|'";
}

// SHA-256 of the UTF-8 bytes: MariaDB's MD5 costs about three times its SHA2 a call, PostgreSQL's
// both about the same.
std::string sourceSlice(const std::string& text) {
  return "coalesce(sum(('x' || left(encode(sha256(convert_to(" + text + ", 'UTF8')), 'hex'), 15))::bit(60)::bigint), 0)";
}

std::string targetSlice(const std::string& text) {
  return "COALESCE(SUM(CAST(CONV(LEFT(SHA2(" + text + ", 256), 15), 16, 10) AS UNSIGNED)), 0)";
}

// What the two servers' column by column queries differ in.
struct Side {
  const char* count;
  char quote;
  std::string FingerprintColumn::*name;
  std::string (*text)(const std::string&, const FingerprintColumn&);
  std::string (*slice)(const std::string&);
};

const Side kSource{"count", '"', &FingerprintColumn::sourceName, sourceText, sourceSlice};
const Side kTarget{"COUNT", '`', &FingerprintColumn::targetName, targetText, targetSlice};

std::string fingerprintQuery(const Side& side, const std::vector<FingerprintColumn>& columns, const std::string& from) {
  std::string sql = "SELECT " + std::string(side.count) + "(*)";
  for (const FingerprintColumn& column : columns) {
    const std::string c = quoteIdentifier(column.*side.name, side.quote);
    sql += ", " + std::string(side.count) + "(" + c + ")";
    if (column.form == CanonicalForm::CountOnly) continue;
    sql += ", " + side.slice(side.text(c, column));
  }
  return sql + " FROM " + from;
}

}  // namespace

std::vector<FingerprintColumn> fingerprintColumns(const SourceTable& table, const DestinationNames& names,
                                                  const TableDesign& design) {
  std::vector<FingerprintColumn> columns;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SourceColumn& source = table.columns[i];
    CanonicalForm form = design.columnRules.at(i).form;
    // MySQL 8's JSON keeps its own form of the document; MariaDB's, also under MySQL 8's dialect, the text.
    if (form == CanonicalForm::Json && design.jsonDocuments)
      form = CanonicalForm::JsonDocument;
    columns.push_back({source.field.name, names.columns.at(i), form, design.columnRules.at(i).sent, source.type.oid,
                       (source.field.attributes & adFldIsNullable) != 0, printedAlike(form, design.columnTypes.at(i))});
  }
  return columns;
}

std::string sourceRowQuery(const std::string& qualifiedTable, const std::vector<FingerprintColumn>& columns,
                           bool sourceUtf8, const std::string& where) {
  std::string sql = "SELECT count(*)", row;
  for (const FingerprintColumn& column : columns) {
    if (column.form == CanonicalForm::CountOnly) {
      sql += ", count(" + quoteIdentifier(column.sourceName, '"') + ")";
      continue;
    }
    row += (row.empty() ? "" : " || ") + sourcePiece(column, sourceUtf8);
  }
  sql += ", " + (row.empty() ? std::string("0") : sourceSlice(row));
  sql += " FROM " + qualifiedTable;
  return where.empty() ? sql : sql + " WHERE " + where;
}

std::string targetRowQuery(const std::string& targetTable, const std::vector<FingerprintColumn>& columns,
                           const std::string& where) {
  std::string sql = "SELECT COUNT(*)", row;
  for (const FingerprintColumn& column : columns) {
    if (column.form == CanonicalForm::CountOnly) {
      sql += ", COUNT(" + quoteIdentifier(column.targetName, '`') + ")";
      continue;
    }
    row += (row.empty() ? "" : ", ") + targetPiece(column);
  }
  sql += ", " + (row.empty() ? std::string("0") : targetSlice("CONCAT(" + row + ")"));
  sql += " FROM " + quoteIdentifier(targetTable, '`');
  return where.empty() ? sql : sql + " WHERE " + where;
}

std::string sourceFingerprintQuery(const std::string& qualifiedTable, const std::vector<FingerprintColumn>& columns) {
  return fingerprintQuery(kSource, columns, qualifiedTable);
}

std::string targetFingerprintQuery(const std::string& targetTable, const std::vector<FingerprintColumn>& columns) {
  return fingerprintQuery(kTarget, columns, quoteIdentifier(targetTable, '`'));
}

}  // namespace qb
