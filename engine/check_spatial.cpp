/*
 * Tells what a planned table's spatial columns will mean at the destination, and which of them mix
 * SRIDs. The findings on geography and on axis order follow from the plan and the dialect alone.
 * The one on mixed SRIDs has to read the source's rows, so it comes last, behind the conditions
 * that make it needless. A column can get more than one finding.
 */
#include "engine/check_spatial.h"

#include <string>

namespace qb {

namespace {

constexpr int kWgs84 = 4326;

}  // namespace

std::vector<Finding> spatialFindings(PgConnection& cnnSource, const TablePlan& plan, const CheckTarget& target) {
  std::vector<Finding> out;
  const SourceTable& table = plan.source;
  const bool mysql8 = target.session.dialect == Dialect::MySql8;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const MyType& type = plan.design.columnTypes.at(i);
    if (!type.isSpatial()) continue;
    const std::string& name = table.columns[i].field.name;
    if (table.columns[i].type.name == "geography")
      out.push_back({name,
                     "geography becomes " + type.text() + " of SRID 4326: " +
                         (mysql8 ? "MySQL 8 measures it on the ellipsoid"
                                 : "MariaDB measures it in the plane, in degrees, unless a query asks for "
                                   "ST_Distance_Sphere"),
                     std::nullopt, {}, Severity::Changes});
    // MySQL 8 reads SRID 4326 latitude first: the copy keeps each point where it is (the bytes MySQL
    // stores hold the longitude first whatever the SRS), and its ST_X then answers the first axis.
    if (mysql8 && type.srid == kWgs84)
      out.push_back({name,
                     "SRID 4326 on MySQL 8: ST_X answers the latitude, its first axis; ST_Longitude and ST_Latitude "
                     "answer as PostGIS's ST_X and ST_Y",
                     std::nullopt, {}, Severity::Changes});
    // The query below reads the whole table once for each column that gets here, so columns with a
    // SRID of their own and runs without rows are passed over.
    if (!mysql8 || type.srid || !target.copiesRows) continue;
    const std::string column = pgQuoteIdent(name);
    // Both aggregates skip NULLs. A column holding 4326 and 3857 gives 2 and "3857, 4326"; an
    // empty one gives 0 and a NULL list, which is not read because the count is below 2.
    const PgResult res = cnnSource.exec("SELECT count(DISTINCT ST_SRID(" + column + ")), string_agg(DISTINCT ST_SRID(" +
                                        column + ")::text, ', ') FROM " + table.qualifiedName());
    if (std::stoll(std::string(res.value(0, 0))) < 2) continue;
    out.push_back({name,
                   "holds values of the SRIDs " + std::string(res.value(0, 1)) +
                       ": MySQL 8 takes a SPATIAL index only on a column of one SRID; give the column one "
                       "(geometry(Geometry, n)) on the source",
                   std::nullopt, {}});
  }
  return out;
}

}  // namespace qb
