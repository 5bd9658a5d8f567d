/*
 * Tells what a column loses or turns into through its type mapping, a requested cast or its
 * default, as entries appended to out.changes. Casts come first, then the remaining notes column
 * by column. Table and design are only read. The design's lists are indexed by column position, so
 * the design must be built from the same table: at() throws where a list is shorter.
 */
#include "convert/mapping_changes.h"

#include "convert/defaults.h"
#include "db/pg_types.h"

namespace qb {

namespace {

struct FormChange {
  CanonicalForm form;
  const char* text;
};

// A form without a row here gets no note. By these texts an interval of one day is 86400000000
// microseconds, or 1970-01-02 00:00.
constexpr FormChange kFormChanges[] = {
    {CanonicalForm::UuidHex, "uuid stored as its 32 hex digits without dashes (char(32))"},
    {CanonicalForm::Microseconds, "interval stored as bigint microseconds, a day counting 24 hours"},
    {CanonicalForm::EpochDateTime,
     "interval stored as the datetime that long after 1970-01-01 00:00, a day counting 24 hours"},
};

bool madeByTheDatabase(const std::string& translatedDefault) { return translatedDefault == "(UUID())"; }

}  // namespace

void nameMappingChanges(const SourceTable& table, const TableDesign& design, CarriedDefinitions& out) {
  const auto add = [&](const std::string& column, const std::string& text) {
    out.changes.push_back({"mapping", column, text, ChangeScope::Definition});
  };
  for (const auto& [position, form] : design.casts)
    for (const CastForm& f : castForms())
      if (form == f.name)
        out.changes.push_back({"cast", table.columns.at(position).field.name,
                               "cast to " + form + ": " + f.what + " (" + design.columnTypes.at(position).text() + ")",
                               ChangeScope::Definition});
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SourceColumn& c = table.columns[i];
    const PgTypeRule& rule = design.columnRules.at(i);
    for (const FormChange& f : kFormChanges)
      if (rule.form == f.form) add(c.field.name, f.text);
    if (rule.sent == SentAs::JsonArray)
      add(c.field.name, "array stored as a JSON array of its elements' texts (" + design.columnTypes.at(i).text() +
                            "): element access and array operators are lost");
    // Looks at mappedTypes, the type before foreign-key widening and key sizing, so a bound that
    // only those steps bring is not reported here.
    if (c.type.oid == pgtype::kVarchar && !c.declaredLength && design.mappedTypes.at(i).isBounded())
      add(c.field.name, "character varying without a length becomes " + design.mappedTypes.at(i).text() +
                            ": a longer value fails its row");
    if (!c.hasDefault || !c.defaultText || c.generated) continue;
    const std::string translated = TranslateColumnDefault(c, design.mappedTypes.at(i));
    if (translated.empty()) continue;
    // No value means the form in which the column is sent cannot express the translated default,
    // so the DEFAULT is reported as left out.
    const bool kept = valueForm(rule.sent).defaultText(translated).has_value();
    if (!kept)
      add(c.field.name, "DEFAULT " + *c.defaultText + " is left out: " +
                            (madeByTheDatabase(translated)
                                 ? "the application makes the uuid, and a row without one fails"
                                 : "the column's form has no such value"));
    // Only a primary key of exactly this one column counts; a uuid default on a part of a
    // composite key gets no note.
    const bool key = table.primaryKey && table.primaryKey->columns.size() == 1 && table.primaryKey->columns[0].position == i;
    if (kept && key && madeByTheDatabase(translated))
      add(c.field.name, "the key's uuid is made by the destination (DEFAULT " + translated +
                            "): an application on MySQL cannot read it back (no RETURNING), so it should make the "
                            "uuid itself");
  }
}

}  // namespace qb
