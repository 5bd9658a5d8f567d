/*
 * Lists, for one table, the properties that MySQL holds differently or not at all, so that a
 * reader learns what the copy no longer does. A single entry point runs one pass for each kind of
 * property over the source table and its finished design, and ends with the mapping's own notes.
 * The passes share only the output, to which they append: changes for what is carried altered or
 * not created, leftBehind for an index that is not made. Nothing is converted here.
 */
#include "convert/property_changes.h"

#include <algorithm>
#include <string_view>

#include "convert/column_collation.h"
#include "convert/index_methods.h"
#include "convert/index_script.h"
#include "convert/mapping_changes.h"
#include "db/pg_types.h"

namespace qb {

namespace {

// Keeps the key's column order and takes the names from the table by position; at() throws on a
// position outside the table.
std::string columnNames(const SourceTable& table, const std::vector<KeyColumn>& columns) {
  std::string out;
  for (const KeyColumn& c : columns) out += (out.empty() ? "" : ", ") + table.columns.at(c.position).field.name;
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Names what each index loses. An entry carries the index's key columns and its name, so several
// changes to one index stay separate entries.
void nameIndexes(const SourceTable& table, const TableDesign& design, const Destination& destination,
                 CarriedDefinitions& out) {
  for (const SourceIndex& index : table.indexes) {
    const std::string columns = columnNames(table, index.columns);
    const std::string name = "index \"" + index.name + "\"";
    const auto change = [&](const char* kind, const std::string& text) {
      out.changes.push_back({kind, columns, text, ChangeScope::Index, index.name});
    };
    // A GiST index on one geometry column is MySQL's SPATIAL index (or left out and listed): its
    // method is carried.
    const IndexMethod method = isSpatialIndex(index, design) ? indexMethodOf("btree") : indexMethodOf(index.method);
    // An index that is not made goes to leftBehind with its whole definition, and the loop moves
    // on: notes on its options would describe an index that the destination lacks.
    if (!method.made) {
      out.leftBehind.push_back({"index", table.schema, table.name, index.name, index.definition,
                                "USING " + index.method + ": " + method.what});
      continue;
    }
    if (method.what) change("index method", name + " USING " + index.method + ": " + method.what);
    // Pushed directly and not through change(), because the lost rule belongs to the table's
    // definition: the scope is Definition, not Index.
    if (!index.exclusion.empty())
      out.changes.push_back({"exclusion constraint", columns,
                             "exclusion constraint \"" + index.name + "\" (" + index.exclusion +
                                 ") is not enforced: MySQL has no exclusion constraint; its index is kept as a plain one",
                             ChangeScope::Definition, index.name});
    if (index.nullsNotDistinct)
      change("unique NULLS NOT DISTINCT", name + " is UNIQUE NULLS NOT DISTINCT: the destination's unique index takes "
                                                 "any number of NULLs");
    if (!index.included.empty())
      change("index option", name + " INCLUDE (" + joined(index.included) +
                                 "): MySQL has no INCLUDE columns; the index holds its key columns only");
    for (size_t i = 0; i < index.columns.size(); ++i) {
      const std::string& column = index.columns[i].name;
      // The flag lists may be shorter than the column list; a missing entry reads as ascending
      // with NULLs last.
      const bool descending = i < index.descending.size() && index.descending[i];
      // The comparison below finds an order other than PostgreSQL's default. Plain ascending has
      // both flags false and plain DESC both true, so neither is noted; ascending NULLS FIRST is
      // true against false and is noted.
      const bool nullsFirst = i < index.nullsFirst.size() && index.nullsFirst[i];
      if (descending && !destination.descendingIndexes)
        change("index option", name + " orders " + column + " DESC: this destination keeps index parts ascending");
      // PostgreSQL's default puts NULLs last ascending and first descending; MySQL's the other way round.
      if (nullsFirst != descending)
        change("index option", name + " orders " + column + (nullsFirst ? " NULLS FIRST" : " NULLS LAST") +
                                   ": MySQL's index takes no NULLS FIRST or LAST (it puts NULLs first ascending, last descending)");
    }
  }
}

// Constraint kinds the table's other lists carry: an exclusion constraint comes with its index, a
// constraint trigger with the triggers, a NOT NULL constraint with its column.
constexpr char kCarriedElsewhere[] = {'x', 't', 'n'};

// Reports a constraint only if its kind is not in the list above, so a kind added there must
// really be reported by another pass, or it disappears without a note.
void nameConstraints(const SourceTable& table, CarriedDefinitions& out) {
  for (const OtherConstraint& c : table.otherConstraints) {
    if (std::find(std::begin(kCarriedElsewhere), std::end(kCarriedElsewhere), c.kind) != std::end(kCarriedElsewhere))
      continue;
    out.changes.push_back({"unknown constraint", "",
                           "constraint \"" + c.name + "\" of kind '" + std::string(1, c.kind) + "' (" + c.definition +
                               ") is not known to the conversion: it is not created",
                           ChangeScope::Definition, c.name});
  }
}

// An empty change text means there is nothing to tell. The design's rules pointer is followed
// here, so the destination's rules must still be alive.
void nameCollations(const SourceTable& table, const TableDesign& design, CarriedDefinitions& out) {
  for (const SourceColumn& c : table.columns)
    if (const std::string why = columnCollation(c, *design.rules).change; !why.empty())
      out.changes.push_back({"collation", c.field.name, why, ChangeScope::Definition});
}

void nameLargeObjects(const SourceTable& table, CarriedDefinitions& out) {
  for (const SourceColumn& c : table.columns)
    if (c.type.largeObject)
      out.changes.push_back({"large object", c.field.name,
                             "holds large-object ids (lo): the destination column holds each object's bytes (longblob), "
                             "not the number",
                             ChangeScope::Definition});
}

void nameCounters(const SourceTable& table, const TableDesign& design, CarriedDefinitions& out) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SourceColumn& c = table.columns[i];
    // Reads the final column types, where designTable has left at most one counter in the table; a
    // serial column turned into a plain integer is passed over.
    if (!design.columnTypes.at(i).autoIncrement || !c.sequenceOptions) continue;
    const SequenceOptions& s = *c.sequenceOptions;
    std::vector<std::string> lost;
    // INCREMENT BY 5 with MINVALUE 10 and CYCLE gives "INCREMENT BY 5, MINVALUE 10, CYCLE". With
    // an increment of -1 the minimum is not looked at, since a descending sequence does not start
    // from it.
    if (s.increment != 1) lost.push_back("INCREMENT BY " + std::to_string(s.increment));
    // An ascending sequence starts its range at 1 unless told otherwise.
    if (s.increment > 0 && s.minimum != 1) lost.push_back("MINVALUE " + std::to_string(s.minimum));
    if (s.cycles) lost.push_back("CYCLE");
    if (lost.empty()) continue;
    out.changes.push_back({"counter", c.field.name,
                           "its sequence has " + joined(lost) +
                               ": the destination's AUTO_INCREMENT counts up by one from where it stands and never wraps",
                           ChangeScope::Definition});
  }
}

// The two notes are independent, and a table in the middle of a hierarchy gets both. Having
// parents changes the definition; having children bears on which rows the copy holds, hence the
// scope Rows.
void nameInheritance(const SourceTable& table, CarriedDefinitions& out) {
  if (!table.parents.empty())
    out.changes.push_back({"inheritance", "",
                           "inherits from " + joined(table.parents) +
                               ": the destination table stands alone, and its parent's copy does not show its rows",
                           ChangeScope::Definition});
  if (table.inheritingChildren > 0)
    out.changes.push_back({"inheritance", "",
                           std::to_string(table.inheritingChildren) +
                               (table.inheritingChildren == 1 ? " table inherits" : " tables inherit") +
                               " from it: its copy holds its own rows only, as PostgreSQL's ONLY reads them",
                           ChangeScope::Rows});
}

void nameRowSecurity(const SourceTable& table, CarriedDefinitions& out) {
  // Policies can exist while row security is off, and they are still named; only a table with
  // neither is passed over.
  if (!table.rowSecurity && table.policies.empty()) return;
  std::string policies;
  // The first policy opens the parenthesis and later ones add a comma, so a and b give ("a", "b").
  // With no policy the string stays empty and no parenthesis is closed.
  for (const std::string& p : table.policies) policies += (policies.empty() ? " (" : ", ") + ("\"" + p + "\"");
  if (!policies.empty()) policies += ")";
  out.changes.push_back({"row security", "",
                         std::string(table.rowSecurity ? "row level security is enabled" : "row level security is off") +
                             (table.policies.empty() ? ", with no policy" : ", policies" + policies) +
                             ": MySQL has no row security, and every reader of the destination table sees every row",
                         ChangeScope::Definition});
}

// What a column kept as its text form loses, by the kind of its type.
struct TextForm {
  char typtype;   // pg_type.typtype, or 0 for any
  char category;  // pg_type.typcategory, or 0 for any
  const char* kind;
  const char* lost;
  uint32_t oid = 0;  // a type of its own, or 0 for any
};

constexpr uint32_t kTsvector = 3614, kTsquery = 3615;

// The first fitting row wins, so rows for a single oid stand above the general ones. A row needs
// at least one nonzero condition, or it would fit every type.
constexpr TextForm kTextForms[] = {
    {0, 0, "text search vectors", "text search operators and their ranking", kTsvector},
    {0, 0, "text search queries", "text search operators", kTsquery},
    {0, 'A', "arrays ({1,2})", "element access, array operators and the elements' checks"},
    {'r', 0, "ranges ([1,5))", "range operators and the bounds' order check"},
    {'m', 0, "multiranges", "range operators and the bounds' order check"},
    {'c', 0, "composite values ((1,x))", "their fields and the fields' types"},
    {0, 'G', "geometric values", "geometric operators"},
    {0, 'V', "bit strings (0101)", "bit operators and bit(n)'s length check"},
    {0, 'I', "network addresses", "network operators and the address check"},
};

// Types kept as text that lose nothing a MySQL text does not have: their text is what clients read.
constexpr uint32_t kWholeAsText[] = {pgtype::kJson, pgtype::kJsonb, pgtype::kXml};

// All three conditions of a row must hold, a zero one being met by any type. An int4range fails
// the two oid rows and the array row, then fits 'r'. Null means that no row describes the type.
const TextForm* textFormOf(const PgColumnType& type) {
  for (const TextForm& f : kTextForms)
    if ((f.oid == 0 || f.oid == type.oid) && (f.typtype == 0 || f.typtype == type.typtype) &&
        (f.category == 0 || f.category == type.category))
      return &f;
  return nullptr;
}

void nameTextForms(const SourceTable& table, const TableDesign& design, const TypeTable& types,
                   CarriedDefinitions& out) {
  // One line a kind of column, naming its columns.
  std::vector<std::pair<std::string, std::string>> lines;  // text, columns
  // Groups by the whole text, which includes the destination type: bit columns a and b of one
  // destination type share a line as "a, b", while different destination types make two lines. The
  // vector keeps the lines in the order of their first column.
  const auto add = [&](const std::string& text, const std::string& column) {
    auto at = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == text; });
    if (at == lines.end()) lines.emplace_back(text, column);
    else at->second += ", " + column;
  };
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SourceColumn& c = table.columns[i];
    const std::string type = design.columnTypes.at(i).text();
    // Without this skip an array sent as JSON would also match the array row below and be reported
    // a second time, as kept in its text form.
    if (design.columnRules.at(i).sent == SentAs::JsonArray) continue;  // the mapping's change
    // Asked before types.lists(), so a type that the type table lists still has its lost operators
    // named.
    if (const TextForm* form = textFormOf(c.type)) {
      add(std::string(form->kind) + " are kept as their text form in " + type + ": " + form->lost + " are lost",
          c.field.name);
      continue;
    }
    // citext is carried as text under a case-insensitive collation.
    if (!design.columnTypes.at(i).collation.empty()) continue;
    if (types.lists(c.type) || std::find(std::begin(kWholeAsText), std::end(kWholeAsText), c.type.oid) != std::end(kWholeAsText))
      continue;
    // Prefers the type as the column declares it; the bare type name serves only when no
    // declaration was read.
    const std::string name = c.declaredType.empty() ? c.type.name : c.declaredType;
    if (!c.typeExtension.empty())
      add("type " + name + " of extension " + c.typeExtension + " is kept as its text form in " + type +
              ": its operators and input checks are lost",
          c.field.name);
    else
      add("type " + name + " is not known to the conversion: it is kept as its text form in " + type, c.field.name);
  }
  for (const auto& [text, columns] : lines) out.changes.push_back({"text form", columns, text, ChangeScope::Definition});
}

}  // namespace

// Expects the finished design of this same table, since the passes look up its lists by column
// position. No pass reads what another has appended, so the order of the calls decides only the
// order of the entries. Calling it twice on the same output would repeat them all.
void nameChanges(const SourceTable& table, const TableDesign& design, const Destination& destination,
                 const TypeTable& types, CarriedDefinitions& out) {
  nameTextForms(table, design, types, out);
  nameCollations(table, design, out);
  nameLargeObjects(table, out);
  nameCounters(table, design, out);
  nameIndexes(table, design, destination, out);
  nameConstraints(table, out);
  nameInheritance(table, out);
  nameRowSecurity(table, out);
  nameMappingChanges(table, design, out);
}

}  // namespace qb
