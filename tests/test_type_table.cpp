/*
 * Checks the table that maps PostgreSQL column types to destination types, without any server. The
 * first test feeds hand-made column types to ruleFor and compares each part of the rule: type
 * text, sizes, canonical form, read expression and value checks. The second plans the same
 * one-column table twice, with the built-in type table and with one row replaced, and follows the
 * change into the script, the fingerprint columns and the row checks.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "convert/fingerprint.h"
#include "convert/table_plan.h"
#include "convert/table_script.h"
#include "db/pg_types.h"
#include "engine/planning.h"
#include "engine/table_check.h"
#include "types/type_table.h"

namespace qb {
namespace {

// A numeric(p,s) modifier as the catalogue stores it.
constexpr int numericTypmod(int precision, int scale) { return ((precision << 16) | scale) + 4; }
// A character type's length modifier.
constexpr int lengthTypmod(int length) { return length + 4; }

// One column type and all that its rule should give. A wrong size matters as much as a wrong text,
// so both are listed.
struct TypeCase {
  const char* label;
  PgColumnType column;
  const char* text;  // the same in both dialects
  // Counts four bytes a character plus the length bytes: varchar(20) takes 20 * 4 + 1 = 81, and
  // varchar(255) takes 255 * 4 + 2 = 1022. The key size leaves the length bytes out, giving 80 and
  // 1020. A longtext counts 12 whatever it holds, as its content is stored apart from the row.
  int64_t rowBytes;
  std::optional<int64_t> keyBytes;  // none: only a prefix can be indexed
  CanonicalForm form;
  const char* sent;  // how the copy reads column "c"
  ValueKind kind;
  ValueChecks checks;
};

// PostgreSQL assigns an enum's number when the type is created, so no fixed number can be listed
// for it. The enum case is recognised by typtype 'e' and the array case by category 'A', which the
// cases pass along with these numbers.
constexpr uint32_t kJson = 114, kIntArray = 1007, kSomeEnum = 90000;
// Short names keep a case of the table below on one or two lines.
const auto F = ValueChecks::FloatingPoint;
const auto T = ValueChecks::Temporal;
const auto N = ValueChecks::None;

// A column type with PgColumnType's defaults for what is not given.
PgColumnType pg(uint32_t oid, int typmod = -1, char typtype = 'b', char category = 'U', bool autoIncrement = false) {
  // A typmod of -1 is PostgreSQL's mark for a type without a modifier, as in numeric without
  // digits.
  PgColumnType type;
  type.oid = oid;
  type.typmod = typmod;
  type.typtype = typtype;
  type.category = category;
  type.autoIncrement = autoIncrement;
  return type;
}

// Decimal sizes follow MySQL's packing of nine digits into four bytes, with the digits before and
// after the point packed apart. For decimal(10,2), eight digits take 4 bytes and two take 1,
// together 5. For decimal(65,30), 35 digits take 16 and 30 take 14, together 30. Fractional
// seconds add to the base size: datetime is 5, datetime(3) is 7 and datetime(6) is 8.
const TypeCase kCases[] = {
    {"boolean", pg(pgtype::kBool), "tinyint(1)", 1, 1, CanonicalForm::Boolean, "\"c\"::integer", ValueKind::Text, N},
    {"smallint", pg(pgtype::kInt2), "smallint", 2, 2, CanonicalForm::Integer, "\"c\"", ValueKind::Text, N},
    {"integer", pg(pgtype::kInt4), "integer", 4, 4, CanonicalForm::Integer, "\"c\"", ValueKind::Text, N},
    {"serial", pg(pgtype::kInt4, -1, 'b', 'N', true), "bigint auto_increment UNIQUE ", 8, 8, CanonicalForm::Integer,
     "\"c\"", ValueKind::Text, N},
    {"oid", pg(pgtype::kOid), "bigint", 8, 8, CanonicalForm::Integer, "\"c\"", ValueKind::Text, N},
    {"numeric(10,2)", pg(pgtype::kNumeric, numericTypmod(10, 2)), "decimal(10,2)", 5, 5, CanonicalForm::Decimal, "\"c\"",
     ValueKind::Number, ValueChecks::Numeric},
    {"numeric(9,0) fits integer", pg(pgtype::kNumeric, numericTypmod(9, 0)), "integer", 4, 4, CanonicalForm::Decimal,
     "\"c\"", ValueKind::Number, ValueChecks::Numeric},
    {"numeric without digits", pg(pgtype::kNumeric), "decimal(65,30)", 30, 30, CanonicalForm::Decimal, "\"c\"",
     ValueKind::Number, ValueChecks::Numeric},
    {"money", pg(pgtype::kMoney), "decimal(19,2)", 9, 9, CanonicalForm::Decimal, "\"c\"::numeric", ValueKind::Number, N},
    {"real", pg(pgtype::kFloat4), "float", 4, 4, CanonicalForm::Real, "\"c\"::double precision", ValueKind::Number, F},
    {"double precision", pg(pgtype::kFloat8), "double", 8, 8, CanonicalForm::Double, "\"c\"", ValueKind::Number, F},
    {"varchar(20)", pg(pgtype::kVarchar, lengthTypmod(20)), "varchar(20)", 81, 80, CanonicalForm::Text, "\"c\"",
     ValueKind::Text, N},
    {"varchar(300)", pg(pgtype::kVarchar, lengthTypmod(300)), "longtext", 12, std::nullopt, CanonicalForm::Text, "\"c\"",
     ValueKind::Text, N},
    {"char(10)", pg(pgtype::kBpchar, lengthTypmod(10)), "char(10)", 40, 40, CanonicalForm::PaddedText,
     "rtrim(\"c\"::text, ' ')", ValueKind::Text, N},
    // Text keeps the blanks a CHAR drops.
    {"char(300)", pg(pgtype::kBpchar, lengthTypmod(300)), "longtext", 12, std::nullopt, CanonicalForm::PaddedText,
     "\"c\"", ValueKind::Text, N},
    {"text", pg(pgtype::kText), "longtext", 12, std::nullopt, CanonicalForm::Text, "\"c\"", ValueKind::Text, N},
    {"bytea", pg(pgtype::kBytea), "longblob", 12, std::nullopt, CanonicalForm::Bytes, "\"c\"", ValueKind::Bytes, N},
    {"date", pg(pgtype::kDate), "date", 3, 3, CanonicalForm::Date, "\"c\"", ValueKind::Temporal, T},
    {"time", pg(pgtype::kTime), "time(6)", 6, 6, CanonicalForm::Time, "\"c\"", ValueKind::Text, N},
    {"timestamp(3)", pg(pgtype::kTimestamp, 3), "datetime(3)", 7, 7, CanonicalForm::Timestamp, "\"c\"",
     ValueKind::Temporal, T},
    {"timestamp(0)", pg(pgtype::kTimestamp, 0), "datetime", 5, 5, CanonicalForm::Timestamp, "\"c\"", ValueKind::Temporal, T},
    {"timestamptz", pg(pgtype::kTimestamptz), "datetime(6)", 8, 8, CanonicalForm::TimestampUtc,
     "(\"c\" AT TIME ZONE 'UTC')", ValueKind::Temporal, T},
    {"interval", pg(pgtype::kInterval), "varchar(255)", 1022, 1020, CanonicalForm::Text, "\"c\"", ValueKind::Text, N},
    {"uuid", pg(pgtype::kUuid), "text", 10, std::nullopt, CanonicalForm::Text, "\"c\"", ValueKind::Text, N},
    {"an enum", pg(kSomeEnum, -1, 'e', 'E'), "varchar(255)", 1022, 1020, CanonicalForm::Text, "\"c\"", ValueKind::Text, N},
    {"an array", pg(kIntArray, -1, 'b', 'A'), "longtext", 12, std::nullopt, CanonicalForm::Text, "\"c\"", ValueKind::Text, N},
    {"json, not listed", pg(kJson, -1, 'b', 'U'), "longtext", 12, std::nullopt, CanonicalForm::Text, "\"c\"",
     ValueKind::Text, N},
};

// Goes through the cases one by one; the trace label names the case that failed, since the checks
// are the same for all.
TEST(TypeTable, GivesEachTypeItsDestinationTypeSizesAndValueRules) {
  for (const TypeCase& c : kCases) {
    SCOPED_TRACE(c.label);
    const PgTypeRule rule = ruleFor(c.column);
    EXPECT_EQ(rule.type.text(), c.text);
    EXPECT_EQ(rule.type.rowBytes(), c.rowBytes);
    EXPECT_EQ(rule.type.keyBytes(), c.keyBytes);
    // Compares the names of the forms, so that a failure prints words instead of a bare enum
    // value.
    EXPECT_STREQ(canonicalFormName(rule.form), canonicalFormName(c.form));
    EXPECT_EQ(sentExpression("c", rule.sent), c.sent);
    EXPECT_EQ(rule.kind, c.kind);
    EXPECT_EQ(rule.checks, c.checks);
  }
}

// A table of one uuid key column, planned with the given type table.
TablePlan uuidTable(const TypeTable& types) {
  // Only what planning needs is filled in by hand. The key names its column by text, so "id" must
  // match the field name above it.
  SourceTable table;
  table.schema = "public";
  table.name = "tokens";
  SourceColumn id;
  id.field.name = "id";
  id.type.oid = pgtype::kUuid;
  table.columns = {id};
  table.primaryKey = PrimaryKey{"tokens_pkey", {{"id", 0}}};
  // The type table is passed in, so the two plans differ by that argument alone.
  return planTable(table, Destination::of(Dialect::MariaDb), {}, types);
}

// Everything that depends on a type follows its one row: the script, the key, the row size, the
// copy, the verification and the check.
TEST(TypeTable, ChangingOneRowChangesEveryUseOfTheType) {
  // The unchanged plan is the baseline: without it, the checks on the second plan could not show
  // that the replaced row made the difference.
  const TablePlan before = uuidTable(TypeTable::builtIn());
  const TablePlan after = uuidTable(TypeTable::builtIn().with(
      {pgtype::kUuid, {MyType::of(MyBase::Char, 36), SentAs::AsIs, ValueKind::Text, CanonicalForm::PaddedText}}));

  // A text key is bounded to InnoDB's key; char(36) fits as it is.
  EXPECT_EQ(before.design.columnTypes.at(0).text(), "varchar(768)");
  // The bound of 768 characters is 3072 bytes at four bytes each, InnoDB's longest key. A char(36)
  // needs 144 and keeps its length.
  EXPECT_EQ(after.design.columnTypes.at(0).text(), "char(36)");
  EXPECT_NE(BuildTableScript(after.source, after.names, after.design, false).find(" `id` char(36) NOT NULL "),
            std::string::npos);
  EXPECT_EQ(after.design.columnTypes.at(0).rowBytes(), 144);

  // The form decides how values are compared in the verification. Bounding the key to varchar(768)
  // leaves it as Text; the replaced row brings PaddedText with it.
  EXPECT_EQ(fingerprintColumns(before.source, before.names, before.design).at(0).form, CanonicalForm::Text);
  EXPECT_EQ(fingerprintColumns(after.source, after.names, after.design).at(0).form, CanonicalForm::PaddedText);

  CheckTarget target;
  // Ends each reason with ";", so the exact comparisons below also show that the plan has one row
  // check and no more.
  const auto reasons = [&](const TablePlan& plan) {
    std::string out;
    for (const RowCheck& check : rowChecks(plan.source, plan.design, target)) out += check.reason + ";";
    return out;
  };
  // The limit in the message comes from the planned type and not from uuid, so it moves from 768
  // to 36 with the row.
  EXPECT_EQ(reasons(before), "longer than the 768 characters of varchar(768);");
  EXPECT_EQ(reasons(after), "longer than the 36 characters of char(36);");
}

}  // namespace
}  // namespace qb
