/*
 * Compares a followed source table with the columns its destination has, and turns each difference
 * into an ALTER TABLE statement and a note, or into an error where neither type holds the other's
 * values. The destination's columns come from its catalogue, each is reduced with the wanted type
 * to a Capacity, and two capacities weighed both ways give the Fit that tableChange acts on. The
 * ALTER statements are only returned; the caller runs them. A column added with a default is also
 * listed as a fill: one function tells whether the old source rows hold values the destination's
 * default would not give, another copies those values over, key by key.
 */
#include "follow/schema_change.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

#include "convert/defaults.h"
#include "convert/table_script.h"
#include "engine/planning.h"
#include "follow/values.h"

namespace qb::follow {

namespace {

// MySQL compares column names without regard to case, so both sides are folded. The cast to
// unsigned char is needed because tolower is undefined for negative values, which a plain char
// above 0x7f can be. Names of different length compare unequal.
bool sameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// What a column type holds, for telling a widening from a change that would alter values.
enum class Family { Integer, Decimal, Real, Characters, Bytes, Date, Time, DateTime, Other };

struct TypeRow {
  std::string_view name;  // DATA_TYPE, and the first word of MyType::text()
  Family family;
  int64_t size;  // bytes of an integer, a real, a text or a blob; 0: from the column's length
};

// Names are matched exactly, so they stand in lower case, as LOWER(DATA_TYPE) gives them. A type
// that is not listed, such as enum or timestamp, gets Family::Other, and fitOf then compares its
// full text instead. The array's length is written out: a new row needs it raised.
constexpr std::array<TypeRow, 25> kTypes{{
    {"tinyint", Family::Integer, 1},      {"smallint", Family::Integer, 2},    {"mediumint", Family::Integer, 3},
    {"int", Family::Integer, 4},          {"integer", Family::Integer, 4},     {"bigint", Family::Integer, 8},      {"decimal", Family::Decimal, 0},
    {"float", Family::Real, 4},           {"double", Family::Real, 8},         {"char", Family::Characters, 0},
    {"varchar", Family::Characters, 0},   {"tinytext", Family::Characters, 255}, {"text", Family::Characters, 65535},
    {"mediumtext", Family::Characters, 16777215}, {"longtext", Family::Characters, 4294967295},
    {"json", Family::Characters, 4294967295},     {"binary", Family::Bytes, 0},
    {"varbinary", Family::Bytes, 0},      {"tinyblob", Family::Bytes, 255},    {"blob", Family::Bytes, 65535},
    {"mediumblob", Family::Bytes, 16777215}, {"longblob", Family::Bytes, 4294967295},
    {"date", Family::Date, 0},            {"time", Family::Time, 0},           {"datetime", Family::DateTime, 0},
}};

// The unit of size depends on the family, so two capacities compare only when their families are
// equal. A default one is Family::Other, the answer for a type the table does not know.
struct Capacity {
  Family family = Family::Other;
  int64_t size = 0;  // bytes; an integer's or a real's width; digits of a second
  int precision = 0, scale = 0;
  bool isUnsigned = false;
  bool ascii = false;
};

Capacity capacityOf(std::string_view name, int64_t length, int precision, int scale, int fraction, bool isUnsigned,
                    bool ascii) {
  const auto row = std::find_if(kTypes.begin(), kTypes.end(), [&](const TypeRow& r) { return r.name == name; });
  if (row == kTypes.end()) return {};
  Capacity c{row->family, row->size, precision, scale, isUnsigned, ascii};
  // Characters are turned into bytes so that a varchar and a text compare in one unit: an ascii
  // varchar(100) counts 100, any other 100 times kBytesPerCharacter, against the 65535 of text.
  if (c.family == Family::Characters && c.size == 0) c.size = length * (ascii ? 1 : kBytesPerCharacter);
  if (c.family == Family::Bytes && c.size == 0) c.size = length;
  // For these two the size is the digits of a second, so datetime(6) holds datetime(3) and not the
  // other way round.
  if (c.family == Family::Time || c.family == Family::DateTime) c.size = fraction;
  return c;
}

Capacity capacityOf(const DestinationColumn& c) {
  // DATA_TYPE says just "int" for an unsigned column; the word "unsigned" stands in COLUMN_TYPE
  // alone.
  return capacityOf(c.dataType, c.length, c.precision, c.scale, c.fraction,
                    c.columnType.find("unsigned") != std::string::npos, c.ascii);
}

// A counter column holds what its integer type holds (bigint in the window's mapping, the source's
// width in the command line's).
Capacity capacityOf(const MyType& t) {
  MyType plain = t;
  plain.autoIncrement = plain.counterKey = false;
  const std::string text = plain.text();
  // Cut at the first parenthesis or space: "varchar(100)" gives "varchar" and "int unsigned" gives
  // "int". With neither in the text, the whole of it is the name.
  const std::string name = text.substr(0, text.find_first_of("( "));
  // The length goes in twice, once as characters or bytes and once as digits of a second; the
  // family found for the name decides which of them is read.
  return capacityOf(name, t.length, t.precision, t.scale, static_cast<int>(t.length), t.isUnsigned, t.ascii);
}

// Whether every value `from` holds, `to` holds alike.
bool holds(const Capacity& to, const Capacity& from) {
  // An unknown type holds nothing, not even itself, so fitOf has to deal with Family::Other before
  // it asks.
  if (to.family != from.family || to.family == Family::Other) return false;
  switch (to.family) {
    case Family::Integer:
      // An unsigned int (4 bytes) fits a bigint (8) but not an int, and a signed type never fits
      // an unsigned one, because of its negative values.
      if (to.isUnsigned == from.isUnsigned) return to.size >= from.size;
      return !to.isUnsigned && to.size > from.size;  // unsigned into a wider signed
    case Family::Decimal:
      // Digits before and after the point are weighed apart: decimal(12,4) does not hold
      // decimal(12,2), since it leaves 8 digits before the point where 10 may be used.
      return to.scale >= from.scale && to.precision - to.scale >= from.precision - from.scale;
    case Family::Characters:
      // An ascii column cannot take other characters however long it is; ascii text fits either
      // kind of column.
      return to.size >= from.size && (from.ascii || !to.ascii);
    default:
      return to.size >= from.size;
  }
}

// Makes a string literal for comparing with a catalogue value, where an identifier would go
// through myQuoteIdent. The connection's handle is passed because the right escaping depends on
// that connection's character set.
std::string myQuoted(const MyConnection& target, const std::string& text) {
  std::string out;
  if (!appendQuoted(target.handle(), text, out))
    throw DbError(err::kTypeMismatch, "the client library could not quote a name");
  return out;
}

}  // namespace

// Looks only in the connection's current schema, and gives an empty list, not an error, for a
// table that is not there. COALESCE turns the attributes a type lacks into 0, so the conversions
// to numbers below have digits to read.
std::vector<DestinationColumn> destinationColumns(MyConnection& target, const std::string& table) {
  MyResult res = target.query(
      "SELECT COLUMN_NAME, LOWER(DATA_TYPE), LOWER(COLUMN_TYPE), COALESCE(CHARACTER_MAXIMUM_LENGTH, 0), "
      "COALESCE(NUMERIC_PRECISION, 0), COALESCE(NUMERIC_SCALE, 0), COALESCE(DATETIME_PRECISION, 0), "
      "COALESCE(CHARACTER_SET_NAME, '') FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = " + myQuoted(target, table) + " ORDER BY ORDINAL_POSITION");
  std::vector<DestinationColumn> columns;
  std::vector<std::optional<std::string>> row;
  while (res.next(row)) {
    DestinationColumn& c = columns.emplace_back();
    c.name = row[0].value_or("");
    c.dataType = row[1].value_or("");
    c.columnType = row[2].value_or("");
    c.length = std::stoll(row[3].value_or("0"));
    c.precision = std::stoi(row[4].value_or("0"));
    c.scale = std::stoi(row[5].value_or("0"));
    c.fraction = std::stoi(row[6].value_or("0"));
    c.ascii = row[7] == "ascii";
  }
  return columns;
}

// Asks in both directions whether one type holds the other. Present smallint and wanted int give
// Wider, present bigint and wanted int give Narrower, and decimal(12,4) against decimal(12,2)
// gives Other, as neither holds the other. Types with different spellings can still be Same, such
// as int and integer. When either type is unknown, only identical text counts as Same.
Fit fitOf(const DestinationColumn& present, const MyType& wanted) {
  const Capacity now = capacityOf(present), want = capacityOf(wanted);
  if (now.family == Family::Other || want.family == Family::Other)
    return present.columnType == wanted.text() ? Fit::Same : Fit::Other;
  const bool wider = holds(want, now), narrower = holds(now, want);
  if (wider && narrower) return Fit::Same;
  return wider ? Fit::Wider : narrower ? Fit::Narrower : Fit::Other;
}

// Gives positions in the source's column list, not in the destination's. They are matched by the
// planned destination name, so a renamed column is found too; a generated column is left out even
// if the destination has it.
std::vector<size_t> followedColumns(const TablePlan& plan, const std::vector<DestinationColumn>& present) {
  std::vector<size_t> columns;
  for (size_t i = 0; i < plan.source.columns.size(); ++i) {
    if (plan.source.columns[i].generated) continue;
    if (std::any_of(present.begin(), present.end(),
                    [&](const DestinationColumn& p) { return sameName(p.name, plan.names.columns.at(i)); }))
      columns.push_back(i);
  }
  return columns;
}

// `relation` is the table as the stream describes it, or null for the comparison at the start.
// Without it every column counts as sent, a missing column is left alone and a type that does not
// fit is let pass. With it a missing column is added and such a type stops the follow. A wider
// type gives a MODIFY in both cases.
TableChange tableChange(const FollowedTable& before, const TablePlan& now,
                        const std::vector<DestinationColumn>& present, const Relation* relation) {
  TableChange change;
  const std::string target = myQuoteIdent(before.target);
  const auto sent = [&](const std::string& name) {
    return !relation || std::any_of(relation->columns.begin(), relation->columns.end(),
                                    [&](const RelationColumn& c) { return c.name == name; });
  };
  for (size_t j = 0; j < now.source.columns.size(); ++j) {
    // The same j indexes the source columns, their destination names and their designed types, so
    // the three lists must run in step.
    const SourceColumn& column = now.source.columns[j];
    const std::string& name = column.field.name;
    if (column.generated || !sent(name)) continue;
    const std::string& targetName = now.names.columns.at(j);
    const MyType& wanted = now.design.columnTypes.at(j);
    const auto there = std::find_if(present.begin(), present.end(),
                                    [&](const DestinationColumn& p) { return sameName(p.name, targetName); });
    if (there == present.end()) {
      // Added while nothing followed: added once the stream names it.
      if (!relation) continue;
      change.statements.push_back("ALTER TABLE " + target + " ADD COLUMN " +
                                  columnDefinition(now.source, now.names, now.design, j, &now.carried, true));
      change.notes.push_back("the source added the column " + pgQuoteIdent(name) + " to " + before.sourceText() +
                             ": added to " + target + " as " + myQuoteIdent(targetName) + " " + wanted.text());
      // ADD COLUMN gives the rows already there the destination's default, which may differ from
      // what the source's rows hold, so the column is listed for the caller to consider.
      if (column.hasDefault) change.fills.push_back(j);
      continue;
    }
    // Only a type the source changed is looked at while following: the destination spells some
    // types its own way.
    const size_t old = before.columnNamed(name);
    if (relation && old != std::string::npos) {
      const SourceColumn& was = before.plan.source.columns.at(old);
      // The typmod carries a length or a precision: varchar(50) made varchar(100) keeps its OID
      // and changes only this. The designed type is compared too, as the same source type may be
      // planned differently now.
      if (was.type.oid == column.type.oid && was.type.typmod == column.type.typmod &&
          before.plan.design.columnTypes.at(old) == wanted)
        continue;
    }
    const std::string shown = myQuoteIdent(targetName) + " of " + target;
    switch (fitOf(*there, wanted)) {
      case Fit::Same:
        break;
      case Fit::Wider:
        // MODIFY COLUMN replaces the whole definition and drops any attribute it does not repeat,
        // so the full definition is built again from the plan and not just the new type.
        change.statements.push_back("ALTER TABLE " + target + " MODIFY COLUMN " +
                                    columnDefinition(now.source, now.names, now.design, j, &now.carried, false));
        change.notes.push_back("the source changed the type of " + before.sourceText() + "." + pgQuoteIdent(name) +
                               " to " + column.field.pgTypeName + ": " + shown + " widened from " +
                               there->columnType + " to " + wanted.text());
        break;
      case Fit::Narrower:
        if (relation)
          change.notes.push_back("the source changed the type of " + before.sourceText() + "." + pgQuoteIdent(name) +
                                 " to " + column.field.pgTypeName + ": " + shown + " stays " + there->columnType +
                                 ", which holds every value of it");
        break;
      case Fit::Other:
        // At the start the difference may be the destination's own spelling; a value it refuses
        // stops the follow then.
        if (!relation) break;
        // Throwing discards the statements gathered for earlier columns as well, so the caller
        // never gets half of a table's change.
        throw DbError(err::kTypeMismatch,
                      "the source table " + before.sourceText() + " changed the type of its column " +
                          pgQuoteIdent(name) + " to " + column.field.pgTypeName + " (" + wanted.text() +
                          " on the destination), and the destination column " + shown + " is " + there->columnType +
                          ": neither holds every value of the other, so the follow cannot go on without changing "
                          "values; alter the destination column by hand and run --follow again, or copy the table "
                          "again");
    }
  }
  // A followed column the stream no longer sends and the catalogue no longer has.
  if (relation)
    for (size_t position : before.columns) {
      const std::string& name = before.plan.source.columns.at(position).field.name;
      if (sent(name)) continue;
      if (std::none_of(now.source.columns.begin(), now.source.columns.end(),
                       [&](const SourceColumn& c) { return c.field.name == name; }))
        throw DbError(err::kTypeMismatch, "the source table " + before.sourceText() + " no longer has the column " +
                                              pgQuoteIdent(name) + " (dropped or renamed); the follow cannot go on");
    }
  return change;
}

// True when the source's old rows may hold something other than what the destination's default
// gives them, so that they need filling. Doubtful cases answer true; false needs a constant
// default and the catalogue's word for it.
bool rowsHoldOwnDefault(PgConnection& source, const TablePlan& plan, size_t column) {
  const SourceColumn& c = plan.source.columns.at(column);
  if (!c.hasDefault) return false;
  // A default the destination takes as no constant (CURRENT_TIMESTAMP, an expression) gives the old
  // rows its own value, not the source's; one it does not take at all, its implicit value.
  const Clock clock = plan.design.columnRules.at(column).sent == SentAs::AtUtc ? Clock::Utc : Clock::Local;
  const std::string translated = TranslateColumnDefault(c, plan.design.mappedTypes.at(column), clock);
  // The size check keeps a single quote character from counting as both the opening and the
  // closing one.
  const bool quoted = translated.size() >= 2 && translated.front() == '\'' && translated.back() == '\'';
  // Only the characters are looked at: -1.5e3 passes, while CURRENT_TIMESTAMP has letters outside
  // the set and an empty translation is excluded, so both of those end in true.
  const bool number = !translated.empty() && translated.find_first_not_of("+-.0123456789eE") == std::string::npos;
  if (!quoted && !number) return true;
  // A constant default is kept once in the catalogue for the rows that were there; a volatile one
  // rewrote the table with a value per row.
  const PgResult r = source.execParams(
      "SELECT a.atthasmissing FROM pg_attribute a WHERE a.attrelid = $1::oid AND a.attname = $2",
      {std::to_string(plan.source.oid), c.field.name});
  // PostgreSQL sets atthasmissing when ADD COLUMN stored one value for the existing rows without
  // rewriting them. Anything else, a missing catalogue row included, means the rows may each have
  // a value of their own.
  return r.rows() == 0 || r.value(0, 0) != "t";
}

// Sets one column in the destination's rows from the source's, finding each row by its key. The
// destination's work is one transaction, so a failure leaves no row filled. The count returned is
// of source rows read; a row the destination does not have is counted although its UPDATE changes
// nothing.
uint64_t fillFromSource(PgConnection& source, MyConnection& target, const FollowedTable& table, size_t column) {
  const std::vector<KeyColumn>* key = rowKeyOf(table.plan.source);
  if (!key)
    throw DbError(err::kNoCurrentRow, "the table " + table.sourceText() + " has no primary key nor unique index");
  std::vector<size_t> positions;
  std::string select;
  for (const KeyColumn& k : *key) positions.push_back(k.position);
  // The filled column goes last, after the key. The SELECT list, `fields` and the fetched columns
  // share this order, which is why fields.back() is the one to set and the others make the WHERE.
  positions.push_back(column);
  for (size_t p : positions)
    select += (select.empty() ? "" : ", ") + pgQuoteIdent(table.plan.source.columns.at(p).field.name);
  std::vector<CopyField> fields;
  for (size_t p : positions) fields.push_back(table.field(p));
  const std::string head = "UPDATE " + myQuoteIdent(table.target) + " SET " + myQuoteIdent(fields.back().targetName) + " = ";
  constexpr size_t kBatchBytes = 1 << 20;
  uint64_t rows = 0;
  // The text forms the stream's values have, so that they are converted alike.
  source.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  try {
    // SET LOCAL ends with the transaction, so the session gets its own settings back on COMMIT and
    // on ROLLBACK alike. The cursor needs the open transaction too.
    source.exec("SET LOCAL TimeZone = 'UTC'; SET LOCAL lc_monetary = 'C'");
    source.exec("DECLARE quillbridge_fill NO SCROLL CURSOR FOR SELECT " + select + " FROM " + table.sourceText());
    target.beginTrans();
    try {
      std::string text;
      for (;;) {
        // Fetching in portions bounds the memory used; the first empty portion ends the loop.
        const PgResult batch = source.exec("FETCH 5000 FROM quillbridge_fill");
        for (int r = 0; r < batch.rows(); ++r, ++rows) {
          std::string statement = head;
          const auto literal = [&](size_t i) {
            if (batch.isNull(r, static_cast<int>(i)))
              statement += "NULL";
            else
              appendLiteral(target.handle(), fields[i], batch.value(r, static_cast<int>(i)), statement);
          };
          literal(fields.size() - 1);
          statement += " WHERE ";
          for (size_t i = 0; i + 1 < fields.size(); ++i) {
            if (i) statement += " AND ";
            const std::string name = myQuoteIdent(fields[i].targetName);
            // This is MySQL's NULL-safe equality; a plain = against NULL would match no row.
            statement += name + " <=> ";
            // Remembers where the literal begins, so that the byte comparison can repeat just
            // that: `k` <=> 'a' AND CAST(`k` AS BINARY) = CAST('a' AS BINARY). Without the second
            // half a folding collation could update the row of 'A' instead.
            const size_t at = statement.size();
            literal(i);
            // The key's index finds the rows equal under the collation; the bytes pick the row.
            if (table.foldingCollation() && fields[i].kind == ValueKind::Text)
              statement += " AND CAST(" + name + " AS BINARY) = CAST(" + statement.substr(at) + " AS BINARY)";
          }
          text += statement + " LIMIT 1;";
          // Statements are joined and sent about a mebibyte at a time to save round trips, so the
          // connection must accept several statements in one text.
          if (text.size() >= kBatchBytes) {
            target.execute(text);
            text.clear();
          }
        }
        if (batch.rows() == 0) break;
      }
      // Sends what is left below the batch size; an empty text is skipped because MySQL refuses an
      // empty query.
      if (!text.empty()) target.execute(text);
      target.commitTrans();
    } catch (...) {
      // A lost connection has nothing to roll back. An error from the rollback itself is
      // swallowed, so that the throw below passes on the error that caused it.
      if (target.isOpen() && target.inTransaction()) {
        try {
          target.rollbackTrans();
        } catch (const DbError&) {
        }
      }
      throw;
    }
    source.exec("COMMIT");
  } catch (...) {
    try {
      source.exec("ROLLBACK");
    } catch (const DbError&) {
    }
    throw;
  }
  return rows;
}

}  // namespace qb::follow
