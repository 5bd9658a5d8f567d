/*
 * Turns a table's source indexes into MySQL index statements, using the names and the design
 * worked out beforehand. indexStatements walks the source list, passes over what is created
 * elsewhere or left out, and builds each remaining index in two forms, a clause and a whole
 * statement. Whether an index is spatial is decided in one place, and that answer steers the
 * omission, the prefixes and the keyword alike. WriteIndexScript joins the resulting texts.
 */
#include "convert/index_script.h"

#include "convert/index_methods.h"

namespace qb {

// The size test comes before columns[0] is read. A GiST index with a predicate or several columns
// fails here and is written as an ordinary index.
bool isSpatialIndex(const SourceIndex& index, const TableDesign& design) {
  return index.method == "gist" && index.columns.size() == 1 && index.predicate.empty() &&
         design.columnTypes.at(index.columns[0].position).isSpatial();
}

std::string spatialIndexLeftOut(const SourceIndex& index, const SourceTable& table, const TableDesign& design) {
  // An empty result therefore also covers indexes that are not spatial at all.
  if (!isSpatialIndex(index, design)) return "";
  const size_t position = index.columns[0].position;
  const std::string column = "\"" + table.columns.at(position).field.name + "\"";
  if (table.columns.at(position).field.attributes & adFldIsNullable)
    return "MySQL's SPATIAL index takes only a NOT NULL column, and " + column +
           " may hold NULL: make it NOT NULL on the source to have the index";
  // Without dialect rules the SRID is not looked at.
  if (design.rules && design.rules->dialect == Dialect::MySql8 && !design.columnTypes.at(position).srid)
    return "MySQL 8 uses a SPATIAL index only on a column of one SRID, and " + column +
           " has none: give it one on the source (geometry(Geometry, n)) to have the index";
  return "";
}

std::string indexName(const DestinationNames& names, const SourceIndex& index) {
  return names.index(index.name);
}

std::string indexColumnList(const DestinationNames& names, const TableDesign& design, const SourceTable& table,
                            size_t n) {
  // The same n selects the entry in design.indexPrefixes, so it must be the position in
  // table.indexes, not in a filtered list.
  const SourceIndex& index = table.indexes.at(n);
  std::string columnList;
  for (size_t i = 0; i < index.columns.size(); ++i) {
    if (!columnList.empty()) columnList += ", ";
    columnList += quoted(names.columns.at(index.columns[i].position));
    // The prefix length goes directly after the name and before DESC, as in `title`(768) DESC.
    if (const auto prefix = design.indexPrefixes.at(n).at(i); prefix && !isSpatialIndex(index, design)) columnList += "(" + std::to_string(*prefix) + ")";
    if (design.descendingIndexes && i < index.descending.size() && index.descending[i]) columnList += " DESC";
  }
  return columnList;
}

std::vector<IndexStatement> indexStatements(const SourceTable& table, const DestinationNames& names,
                                            const TableDesign& design, const CarriedDefinitions* carried) {
  std::vector<IndexStatement> out;
  for (size_t n = 0; n < table.indexes.size(); ++n) {
    const SourceIndex& index = table.indexes[n];
    // The table script made the primary key's index already, and the counter's.
    if (index.primary || design.counterIndex == n || !madeOnDestination(index) ||
        !spatialIndexLeftOut(index, table, design).empty())
      continue;
    IndexStatement& s = out.emplace_back();
    s.name = indexName(names, index);
    // MySQL has no partial index. A partial unique index would refuse rows PostgreSQL takes (those
    // outside its condition): it becomes a plain index over the same columns.
    const bool unique = index.unique && index.predicate.empty();
    // The comment line has to enter s.text first, because the statement is appended to it below.
    if (index.unique && !unique)
      s.text = "-- " + commentText(quoted(s.name) + ": unique in PostgreSQL only WHERE " + index.predicate) +
               "; MySQL has no partial index, so it is a plain one\r\n";
    const std::string columns = " (" + indexColumnList(names, design, table, n) + ")";
    const std::string kind = isSpatialIndex(index, design) ? "SPATIAL" : unique ? "UNIQUE" : "";
    s.clause = (kind.empty() ? "" : kind + " ") + "INDEX " + quoted(s.name) + columns;
    s.statement = "CREATE " + kind + " INDEX " + quoted(s.name) + " ON " + quoted(names.table) + columns + ";";
    s.text += s.statement + "\r\n";
  }
  // The two carried lists run in parallel. Braces evaluate left to right, so at(i) throws on a
  // shorter statement list before [i] reads it. The empty clause marks an index that cannot be
  // merged into another statement.
  if (carried)
    for (size_t i = 0; i < carried->expressionIndexes.size(); ++i)
      out.push_back({carried->expressionIndexStatements.at(i).first, "", carried->expressionIndexStatements[i].second,
                     carried->expressionIndexes[i] + "\r\n"});
  return out;
}

std::string WriteIndexScript(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                             const CarriedDefinitions* carried) {
  std::string script;
  for (const IndexStatement& s : indexStatements(table, names, design, carried)) script += s.text;
  return script;
}

}  // namespace qb
