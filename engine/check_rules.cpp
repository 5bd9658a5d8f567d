#include <algorithm>
#include <map>
#include <string_view>

#include "engine/planning.h"
#include "engine/table_check.h"
#include "convert/names.h"
#include "convert/row_size.h"
#include "copy/packet.h"
#include "db/pg.h"
#include "db/pg_types.h"
#include "types/type_table.h"

namespace qb {

namespace {

constexpr int kInfiniteNumericVersion = 140000;  // numeric has infinities from PostgreSQL 14

// A test of the values of one kind, on the value as the copy sends it ("{v}").
struct ValueRule {
  ValueChecks checks;
  std::string_view reason;
  std::string_view condition;
  int sinceVersion = 0;
};

// The copy refuses these values itself (copy/encoders.cpp) and the destination has no form for a
// year past 9999. Timestamps with time zone are read at UTC, as the copy sends them: a time zone can
// move the date past either end.
constexpr ValueRule kValueRules[] = {
    {ValueChecks::FloatingPoint, "NaN has no MySQL equivalent", "{v} = 'NaN'"},
    {ValueChecks::FloatingPoint, "an infinite number has no MySQL equivalent", "{v} IN ('Infinity', '-Infinity')"},
    {ValueChecks::Numeric, "NaN has no MySQL equivalent", "{v} = 'NaN'"},
    {ValueChecks::Numeric, "an infinite number has no MySQL equivalent", "{v} IN ('Infinity', '-Infinity')",
     kInfiniteNumericVersion},
    {ValueChecks::Temporal, "an infinite date or time has no MySQL equivalent", "NOT isfinite({v})"},
    {ValueChecks::Temporal, "a BC date has no MySQL equivalent", "isfinite({v}) AND {v} < '0001-01-01'"},
    {ValueChecks::Temporal, "a year past 9999 has no MySQL equivalent", "isfinite({v}) AND {v} >= '10000-01-01'"},
    // The copy sends such an interval as its text in place of a number or datetime, and refuses it.
    {ValueChecks::Months, "an interval of months or years has no fixed number of microseconds", "{v} ~ '[a-z]'"},
    // The copy sends such a geometry as words in place of its bytes, and refuses it.
    {ValueChecks::Geometry, "Z or M coordinates: MySQL's geometries have two dimensions", "{v} = 'Z or M coordinates'"},
    {ValueChecks::Geometry, "a curve or a surface of triangles: MySQL's geometries have none", "left({v}, 2) = 'a '"},
};

// Documents a destination's JSON refuses for their depth, as a jsonpath over the document (itself at
// level 0). MariaDB's json_valid takes 32 levels of objects and arrays (4040); MySQL 8 a JSON_DEPTH
// of 100, a scalar counting as a level (3157).
struct JsonDepth {
  Dialect dialect;
  const char* path;
  const char* reason;
};

constexpr JsonDepth kJsonDepths[] = {
    {Dialect::MariaDb, "'strict $.**{31 to last} ? (@.type() == \"object\" || @.type() == \"array\")'",
     "a document nested 32 levels deep or more, which MariaDB's JSON refuses (4040)"},
    {Dialect::MySql8, "'strict $.**{100 to last}'", "a document deeper than the 100 levels MySQL's JSON takes (3157)"},
};

// A row's size as the bound INSERT paths measure it: per value its length and its bytes on the wire.
constexpr int64_t kBytesPerValue = kBoundLengthBytes + kBoundValueOverhead;

std::string filled(std::string_view pattern, const std::string& value) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 3) == "{v}") {
      out += value;
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// A bounded destination type: its limit, in characters or bytes.
struct Bound {
  int64_t limit;
  bool characters;
  std::string typeText;
};

constexpr int64_t kTextBytes = 65535;

std::optional<Bound> boundOf(const MyType& type) {
  if (type.isBounded()) return Bound{type.length, type.isCharacter(), type.text()};
  if (type.base == MyBase::Text) return Bound{kTextBytes, false, type.text()};
  return std::nullopt;
}

// The most characters the source lets the column hold, where it says.
std::optional<int64_t> sourceLength(const SourceColumn& column) { return column.declaredLength; }

void addLengthCheck(const SourceColumn& column, const std::string& value, const Bound& bound,
                    std::vector<RowCheck>& out) {
  const std::optional<int64_t> declared = sourceLength(column);
  if (declared && *declared <= bound.limit) return;
  const std::string reason = "longer than the " + std::to_string(bound.limit) +
                             (bound.characters ? " characters" : " bytes") + " of " + bound.typeText;
  std::string condition;
  if (column.field.baseTypeOid == pgtype::kBpchar && declared)
    condition = value + " IS NOT NULL";  // sent padded to its declared length
  else if (column.field.baseTypeOid == pgtype::kBytea)
    condition = "octet_length(" + value + ") > " + std::to_string(bound.limit);
  else
    condition = std::string(bound.characters ? "char_length(" : "octet_length(") + value + "::text) > " +
                std::to_string(bound.limit);
  out.push_back({column.field.name, reason, condition});
}

void addDecimalChecks(const SourceColumn& column, const std::string& value, const MyType& type,
                      const CheckTarget& target, std::vector<RowCheck>& out) {
  // A narrower decimal is the source's own precision and scale (the type table), money's included:
  // every value fits. Only the widest stands for a numeric without them, or with more.
  if (!type.isWidestDecimal()) return;
  const int precision = type.precision, scale = type.scale;
  const std::string typeText = type.text();
  const std::string finite = target.sourceVersion >= kInfiniteNumericVersion
                                 ? value + " NOT IN ('NaN', 'Infinity', '-Infinity')"
                                 : value + " <> 'NaN'";
  const std::string rounded = "round(" + value + ", " + std::to_string(scale) + ")";
  out.push_back({column.field.name,
                 "more than " + std::to_string(precision - scale) + " digits before the point do not fit " + typeText,
                 finite + " AND abs(" + rounded + ") >= 1e" + std::to_string(precision - scale)});
  // The destination rounds with a note, which fails the copy like an error.
  out.push_back({column.field.name,
                 "more than " + std::to_string(scale) + " digits after the point would be rounded by " + typeText,
                 finite + " AND " + value + " <> " + rounded});
}

std::string sqlList(const std::vector<KeyColumn>& columns, const SourceTable& table) {
  std::string out;
  for (const KeyColumn& c : columns) out += (out.empty() ? "" : ", ") + pgQuoteIdent(table.columns.at(c.position).field.name);
  return out;
}

std::string names(const std::vector<KeyColumn>& columns) {
  std::string out;
  for (const KeyColumn& c : columns) out += (out.empty() ? "" : ", ") + c.name;
  return out;
}

}  // namespace

// Text that is UTF-8 byte by byte (leaving out only overlong three- and four-byte forms).
constexpr const char* kUtf8Text =
    "^([\\x01-\\x7f]|[\\xc2-\\xdf][\\x80-\\xbf]|[\\xe0-\\xef][\\x80-\\xbf]{2}|[\\xf0-\\xf4][\\x80-\\xbf]{3})*$";

std::vector<RowCheck> rowChecks(const SourceTable& table, const TableDesign& design, const CheckTarget& target) {
  std::vector<RowCheck> out;
  if (!target.copiesRows) return out;
  std::string rowSize = std::to_string(kBytesPerValue * static_cast<int64_t>(table.columns.size()));
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SourceColumn& column = table.columns[i];
    const uint32_t oid = column.type.oid;
    const PgTypeRule& rule = design.columnRules.at(i);
    const std::string value = sentExpression(column.field.name, rule.sent);
    for (const ValueRule& check : kValueRules)
      if (check.checks == rule.checks && target.sourceVersion >= check.sinceVersion)
        out.push_back({column.field.name, std::string(check.reason), filled(check.condition, value)});
    addDecimalChecks(column, value, design.columnTypes.at(i), target, out);
    if (design.columnTypes.at(i).base == MyBase::Json)
      for (const JsonDepth& d : kJsonDepths)
        if (d.dialect == target.session.dialect)
          out.push_back({column.field.name, d.reason, "jsonb_path_exists(" + value + "::jsonb, " + d.path + ")"});
    // An oid column may hold large-object ids: the copy writes the numbers, which name nothing there.
    if (oid == pgtype::kOid && !column.type.largeObject)
      out.push_back({column.field.name,
                     "names a large object: the number is copied, not the object's bytes (a column of the lo type "
                     "would copy them)",
                     value + " IN (SELECT m.oid FROM pg_largeobject_metadata m)", Severity::Changes});
    if (const std::optional<Bound> bound = boundOf(design.columnTypes.at(i))) addLengthCheck(column, value, *bound, out);
    // A SQL_ASCII source's text goes out byte for byte: what is not UTF-8 the destination refuses.
    if (target.sourceAscii && oid != pgtype::kBytea)
      out.push_back({column.field.name, "holds bytes that are not UTF-8, which a SQL_ASCII source sends as they are",
                     "(" + value + ")::text ~ '[\\x80-\\xff]' AND (" + value + ")::text !~ '" + kUtf8Text + "'"});
    rowSize += " + coalesce(octet_length(" + (oid == pgtype::kBytea ? value : "(" + value + ")::text") + "), 0)";
  }
  // LOAD DATA streams a row in pieces: only the INSERT paths hold it in one packet.
  if (!target.session.localInfile && !table.columns.empty()) {
    const uint64_t room = packetRoom(target.session.maxAllowedPacket);
    out.push_back({"", "the row is larger than the destination's max_allowed_packet of " +
                           std::to_string(target.session.maxAllowedPacket) + " bytes",
                   "(" + rowSize + ") > " + std::to_string(room)});
  }
  return out;
}

ExampleKey exampleKeyOf(const SourceTable& table) {
  const std::vector<KeyColumn>* key = rowKeyOf(table);
  if (!key) return {"ctid", "ctid::text"};
  if (key->size() == 1) return {key->front().name, pgQuoteIdent(key->front().name) + "::text"};
  return {"(" + names(*key) + ")", "ROW(" + sqlList(*key, table) + ")::text"};
}

std::string rowCheckQuery(const SourceTable& table, const std::vector<RowCheck>& checks, const ExampleKey& key) {
  std::string sql = "SELECT count(*)";
  for (const RowCheck& c : checks) {
    sql += ", count(*) FILTER (WHERE " + c.condition + ")";
    sql += ", min(" + key.expression + ") FILTER (WHERE " + c.condition + ")";
  }
  return sql + " FROM " + table.ownRows();
}

std::vector<Finding> definitionFindings(const SourceTable& table, const TableDesign& design,
                                        const CheckTarget& target, const SelectedTables& selected) {
  std::vector<Finding> out;
  // Under the source spelling the plan's names list what changes.
  const bool normalized = target.session.conventions.spelling == Spelling::Normalized;
  const auto cut = [&](const std::string& sourceName, const std::string& column) {
    if (!normalized) return;
    const std::string whole = normalise(sourceName);
    const std::string fitted = fitIdentifier(whole);
    if (whole != fitted)
      out.push_back({column, "the name passes 64 characters and becomes " + quoted(fitted), std::nullopt, {},
                     Severity::Changes});
  };
  cut(table.name, "");
  std::map<std::string, std::string> owners;
  std::vector<RowColumn> row;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const FieldInfo& f = table.columns[i].field;
    cut(f.name, f.name);
    const auto [it, added] = owners.emplace(convert(f.name), f.name);
    if (!added && target.createsTables && normalized)
      out.push_back({f.name, "becomes " + quoted(it->first) + " like column \"" + it->second + "\"", std::nullopt, {}});
    row.push_back({design.columnTypes.at(i), (f.attributes & adFldIsNullable) != 0});
  }
  if (target.createsTables) {
    const int64_t bytes = rowBytes(row);
    const bool clusterKey = table.primaryKey || std::any_of(design.columnTypes.begin(), design.columnTypes.end(),
                                                            [](const MyType& t) { return t.autoIncrement; });
    const int64_t record = innodbRecordBytes(row, clusterKey);
    // The server refuses on the first limit it meets: MySQL's, then InnoDB's.
    if (bytes > kMaxRowBytes)
      out.push_back({"", "a row can take " + std::to_string(bytes) +
                             " bytes outside TEXT and BLOB columns, more than the 65535 MySQL allows",
                     std::nullopt, {}});
    else if (target.innodbRecordLimit > 0 && record >= target.innodbRecordLimit)
      out.push_back({"", "a row can take " + std::to_string(record) + " bytes in an InnoDB page, more than the " +
                             std::to_string(target.innodbRecordLimit - 1) + " it holds" +
                             (target.innodbStrict ? ""
                                                  : " (innodb_strict_mode is off: the table is made, and a row "
                                                    "that fills it is refused)"),
                     std::nullopt, {}});
  }
  if (target.writesIndexes)
    for (const SourceIndex& index : table.indexes) {
      if (index.predicate.empty()) continue;
      out.push_back({names(index.columns),
                     std::string(index.unique ? "partial unique index" : "partial index") + " \"" + index.name +
                         "\" (WHERE " + index.predicate + ") becomes " +
                         (index.unique ? "a plain index over every row, no longer unique"
                                       : "an index over every row") +
                         ": MySQL has no partial index",
                     std::nullopt, {}, Severity::Changes});
    }
  if (target.writesForeignKeys) {
    for (const ForeignKey& fk : table.foreignKeys) {
      const bool self = fk.referencedSchema == table.schema && fk.referencedTable == table.name;
      if (self || selected.count({fk.referencedSchema, fk.referencedTable})) continue;
      // The run sends no key whose table the destination does not hold: it stays behind, listed.
      const std::string referenced = destinationTable(fk.referencedTable, target.session.conventions);
      const bool copyOfAnother =
          std::find(target.runTables.begin(), target.runTables.end(), referenced) != target.runTables.end();
      if (copyOfAnother)
        out.push_back({names(fk.columns),
                       "foreign key \"" + fk.name + "\" references \"" + fk.referencedSchema + "\".\"" +
                           fk.referencedTable + "\", which this run does not convert: the destination's " +
                           quoted(referenced) + " is this run's copy of another table, so the key is not created",
                       std::nullopt, {}, Severity::StaysBehind});
      else if (target.destination.find(referenced))
        out.push_back({names(fk.columns),
                       "foreign key \"" + fk.name + "\" references \"" + fk.referencedSchema + "\".\"" +
                           fk.referencedTable + "\", which this run does not convert: it references the destination's " +
                           quoted(referenced) + " as it stands",
                       std::nullopt, {}, Severity::Changes});
      else
        out.push_back({names(fk.columns),
                       "foreign key \"" + fk.name + "\" references \"" + fk.referencedSchema + "\".\"" +
                           fk.referencedTable + "\", which this run does not convert and the destination does not "
                           "hold: the key is not created",
                       std::nullopt, {}, Severity::StaysBehind});
    }
  }
  return out;
}

}  // namespace qb
