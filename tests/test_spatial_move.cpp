#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "copy/row_copy.h"
#include "db/connection_string.h"
#include "db/pg.h"
#include "engine/planning.h"
#include "support/cli_process.h"
#include "support/fake_port.h"
#include "support/mysql8_rules.h"
#include "support/scoped_env.h"
#include "support/scratch_cli.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// PostGIS goes into the scratch source database only: the superuser loads it over the servers'
// local socket (trusted there), as the test role may not.
void loadPostgis(ScratchDatabases& db) {
  const std::string& socketDir = serverEnv()->pgSocketDir;
  ASSERT_FALSE(socketDir.empty()) << "QB_PG_SOCKET_DIR is not set";
  ConnectionBoxes boxes = db.pgBoxes();
  boxes.host = socketDir;
  boxes.user = "postgres";
  boxes.password.clear();
  PgConnection super;
  super.open(buildSourceString(boxes));
  ASSERT_NO_THROW(super.exec("CREATE EXTENSION postgis")) << "postgresql-15-postgis-3 missing? scripts/install-deps.sh";
}

// Each kind in SRIDs 4326 and 3857, a column of no SRID whose values mix them, a geography, a
// polygon with a hole, a collection within a collection, an empty collection, and NULLs.
const char* const kShapes = R"sql(
CREATE TABLE shapes (
  id int PRIMARY KEY,
  anyg geometry,
  pt geometry(Point, 4326) NOT NULL,
  ln geometry(LineString, 3857),
  pg geometry(Polygon, 4326),
  mpt geometry(MultiPoint, 3857),
  mln geometry(MultiLineString, 4326),
  mpg geometry(MultiPolygon, 3857),
  gc geometry(GeometryCollection, 4326),
  geo geography(Point));
CREATE INDEX shapes_pt ON shapes USING gist (pt);
CREATE INDEX shapes_pg ON shapes USING gist (pg);
CREATE FUNCTION shape_row(i int) RETURNS shapes LANGUAGE sql AS $$
  SELECT i,
    CASE WHEN i % 2 = 0 THEN ST_SetSRID(ST_MakePoint(i, -i), 3857) ELSE ST_SetSRID(ST_MakePoint(i * 0.5, i * 0.25), 4326) END,
    ST_SetSRID(ST_MakePoint(-180 + i % 60 * 5.5, -80 + i % 60 * 2.5), 4326),
    ST_SetSRID(ST_MakeLine(ST_MakePoint(i, i), ST_MakePoint(i + 1e-9, 1e15)), 3857),
    ST_SetSRID(ST_Buffer(ST_MakePoint(i, i / 2.0), 1, 2), 4326),
    ST_SetSRID(ST_Collect(ST_MakePoint(i, 0), ST_MakePoint(0, -i)), 3857),
    ST_Multi(ST_SetSRID(ST_MakeLine(ST_MakePoint(0, 0), ST_MakePoint(i, 1.0 / 3)), 4326)),
    ST_Multi(ST_SetSRID(ST_MakeEnvelope(0, 0, i, i), 3857)),
    ST_SetSRID(ST_Collect(ST_MakePoint(i, 1), ST_MakeLine(ST_MakePoint(0, 0), ST_MakePoint(1, i))), 4326),
    ST_SetSRID(ST_MakePoint(-170 + i % 60 * 5, -85 + i % 60 * 2.8), 4326)::geography
$$;
INSERT INTO shapes SELECT (shape_row(i)).* FROM generate_series(1, 60) i;
INSERT INTO shapes (id, pt, anyg, pg, gc) VALUES
  (61, 'SRID=4326;POINT(0.1 -0.2)', 'GEOMETRYCOLLECTION EMPTY',
   'SRID=4326;POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,2 3,3 3,2 2))',
   'SRID=4326;GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(LINESTRING(0 0,1 1)))');
)sql";

const char* const kColumns[] = {"anyg", "pt", "ln", "pg", "mpt", "mln", "mpg", "gc", "geo"};

// Every row's WKB and SRID of the column, as each side reads them back.
std::string sourceValues(ScratchDatabases& db, const std::string& c) {
  return db.pgScalar("SELECT string_agg(id || ':' || coalesce(encode(ST_AsBinary(" + c + "::geometry, 'NDR'), 'hex'), 'N') || ':' || "
                     "coalesce(ST_SRID(" + c + "::geometry)::text, 'N'), ',' ORDER BY id) FROM shapes");
}

std::string targetValues(ScratchDatabases& db, const std::string& c) {
  return db.myScalar("SELECT GROUP_CONCAT(CONCAT(id, ':', IFNULL(LOWER(HEX(ST_AsBinary(" + c + "))), 'N'), ':', IFNULL(ST_SRID(" +
                     c + "), 'N')) ORDER BY id SEPARATOR ',') FROM shapes");
}

void expectSameShapes(ScratchDatabases& db) {
  db.myExec("SET SESSION group_concat_max_len = 16777216");
  for (const char* c : kColumns) {
    SCOPED_TRACE(c);
    const std::string source = sourceValues(db, c);
    ASSERT_NE(source, "NULL");
    EXPECT_EQ(targetValues(db, c), source);
  }
  // A bounding-box query answers as on the source, the point's SPATIAL index at hand.
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM shapes WHERE MBRIntersects(pt, "
                        "ST_GeomFromText('POLYGON((-100 -50,50 -50,50 50,-100 50,-100 -50))', 4326))"),
            db.pgScalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM shapes WHERE pt && "
                        "ST_MakeEnvelope(-100, -50, 50, 50, 4326)"));
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM shapes WHERE ST_Contains(mpg, "
                        "ST_GeomFromText('POINT(20.5 20.5)', 3857))"),
            db.pgScalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM shapes WHERE ST_Contains(mpg, "
                        "'SRID=3857;POINT(20.5 20.5)')"));
}

// How rows reach the destination: LOAD DATA; MariaDB's bulk INSERT once local_infile is off; the
// prepared INSERT of the MySQL dialect (into the table the MariaDB dialect made); the text INSERT,
// the last resort, asked of the copy itself.
enum class Path { LoadData, BulkInsert, PreparedInsert, TextInsert };

class SpatialCopy : public ::testing::TestWithParam<Path> {};

TEST_P(SpatialCopy, EveryKindAndSridArrivesAsTheSourceHasIt) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  loadPostgis(db);
  db.pgExec(kShapes);
  const Path path = GetParam();
  std::vector<std::string> run = {"--tables", "shapes", "--verify"};
  std::optional<ServerGlobal> localInfile;
  if (path != Path::LoadData) localInfile.emplace(db, "local_infile", "0");
  CliOutcome copied;
  if (path == Path::PreparedInsert || path == Path::TextInsert) {
    const CliOutcome made = runCli(cliArgs(db, {"--tables", "shapes", "--no-data"}));
    ASSERT_EQ(made.status, 0) << made.err;
  }
  if (path == Path::PreparedInsert) {
    run.insert(run.end(), {"--mode", "empty"});
    copied = runCli(cliArgs(db, run), {{"QB_TARGET_DIALECT", "mysql8"}});
  } else if (path == Path::TextInsert) {
    WindowConnections cnn(db);
    MyTransaction transaction(cnn.target);
    FakeWindow w;
    const CopyTable table = copyTableOf(readTablePlan(cnn.source, TableRef::listed("shapes"), Destination{}));
    ASSERT_EQ(CopyRows(cnn.source, transaction, table, 61, w, CopyPath::TextInsert), CopyPath::TextInsert);
    copied = runCli(cliArgs(db, {"--tables", "shapes", "--verify-only"}));
  } else {
    copied = runCli(cliArgs(db, run));
  }
  localInfile.reset();
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_NE(copied.err.find("equal"), std::string::npos) << copied.err;
  expectSameShapes(db);
  // Each column is of the kind and SRID its source declares; the one without keeps each value's.
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(CONCAT(G_GEOMETRY_COLUMN, ' ', SRID) ORDER BY G_GEOMETRY_COLUMN) FROM "
                        "information_schema.GEOMETRY_COLUMNS WHERE G_TABLE_SCHEMA = DATABASE()"),
            "anyg 0,gc 4326,geo 4326,ln 3857,mln 4326,mpg 3857,mpt 3857,pg 4326,pt 4326");
  EXPECT_EQ(db.myScalar("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND COLUMN_NAME = 'mln'"),
            "multilinestring");
  if (path == Path::LoadData || path == Path::BulkInsert) {
    EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(INDEX_NAME, ' ', INDEX_TYPE) FROM information_schema.STATISTICS WHERE "
                          "TABLE_SCHEMA = DATABASE() AND INDEX_NAME <> 'PRIMARY'"),
              "shapes_pt SPATIAL");
    // The nullable column's index is left out and listed.
    EXPECT_NE(copied.err.find(": 1 index, 1 extension, 1 extension table"), std::string::npos) << copied.err;
  }
  // PostGIS's own table is not the application's.
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                        "TABLE_NAME = 'spatial_ref_sys'"),
            "0");
}

std::string pathName(const ::testing::TestParamInfo<Path>& info) {
  const char* const names[] = {"LoadData", "BulkInsert", "PreparedInsert", "TextInsert"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, SpatialCopy, ::testing::Values(Path::LoadData, Path::BulkInsert, Path::PreparedInsert, Path::TextInsert),
                         pathName);

// The comparison reads the bytes and the SRID: a moved point, or the same coordinates in another
// SRID, differ.
TEST(SpatialVerify, AValueOrItsSridChangedOnTheDestinationDiffers) {
  QB_REQUIRE_SERVERS();
  const struct {
    const char* column;
    const char* change;
  } cases[] = {
      {"pt", "ST_GeomFromText('POINT(1 1)', 4326)"},
      {"anyg", "ST_GeomFromWKB(ST_AsBinary(anyg), 4269)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    ScratchDatabases db;
    loadPostgis(db);
    db.pgExec(kShapes);
    const CliOutcome copied = runCli(cliArgs(db, {"--tables", "shapes"}));
    ASSERT_EQ(copied.status, 0) << copied.err;
    const CliOutcome same = runCli(cliArgs(db, {"--tables", "shapes", "--verify-only"}));
    EXPECT_EQ(same.status, 0) << same.err;
    db.myExec(std::string("UPDATE shapes SET ") + c.column + " = " + c.change + " WHERE id = 5");
    const CliOutcome changed = runCli(cliArgs(db, {"--tables", "shapes", "--verify-only"}));
    EXPECT_EQ(changed.status, 1) << changed.err;
    EXPECT_NE(changed.err.find(std::string("column ") + c.column), std::string::npos) << changed.err;
  }
}

// The SPATIAL index reads back as the plan made it (MariaDB's own part length aside); dropped, it is
// named.
TEST(SpatialVerify, ALostSpatialIndexIsNamed) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  loadPostgis(db);
  db.pgExec(kShapes);
  const CliOutcome copied = runCli(cliArgs(db, {"--tables", "shapes", "--verify"}));
  ASSERT_EQ(copied.status, 0) << copied.err;
  db.myExec("ALTER TABLE shapes DROP INDEX shapes_pt");
  const CliOutcome changed = runCli(cliArgs(db, {"--tables", "shapes", "--verify-only"}));
  EXPECT_EQ(changed.status, 1) << changed.err;
  EXPECT_NE(changed.err.find("definition differs: index `shapes_pt` missing"), std::string::npos) << changed.err;
}

// Z and M coordinates, curves and triangle surfaces have no MySQL form: the check counts them per
// column with an example; the copy fails the table naming the row. A geography is named as a change,
// a nullable column's GiST index as left out, PostGIS itself and its table as left behind; on MySQL 8
// a column of no SRID whose values mix SRIDs fails.
TEST(SpatialCheck, PredictsWhatFailsAndWhatChanges) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  loadPostgis(db);
  db.pgExec(kShapes);
  db.pgExec("CREATE TABLE odd (id int PRIMARY KEY, g geometry);"
            "INSERT INTO odd VALUES (1, 'SRID=4326;POINT(1 2)'), (2, 'SRID=4326;POINT Z (1 2 3)'), "
            "(3, 'SRID=4326;POINTM(1 2 3)'), (4, 'SRID=4326;CIRCULARSTRING(0 0,1 1,2 0)'), "
            "(5, 'SRID=4326;TIN(((0 0,0 1,1 1,0 0)))'), (6, 'SRID=4326;GEOMETRYCOLLECTION(COMPOUNDCURVE((0 0,1 1)))'), "
            "(7, 'SRID=4326;POLYHEDRALSURFACE(((0 0,0 1,1 1,0 0)))')");
  const struct {
    const char* dialect;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  } cases[] = {
      {"mariadb",
       {"g: Z or M coordinates: MySQL's geometries have two dimensions: 2 rows, e.g. id = 2",
        "g: a curve or a surface of triangles: MySQL's geometries have none: 4 rows, e.g. id = 4",
        "[changes] geo: geography becomes point of SRID 4326: MariaDB measures it in the plane",
        "index \"shapes_pg\" is not converted: MySQL's SPATIAL index takes only a NOT NULL column",
        "[stays behind] postgis: extension", "[stays behind] spatial_ref_sys: extension table",
        "2 tables checked"},
       {"SRIDs"}},
      {"mysql8",
       {"[fails] anyg: holds values of the SRIDs 0, 3857, 4326: MySQL 8 takes a SPATIAL index only on a column of one SRID",
        "geo: geography becomes point of SRID 4326: MySQL 8 measures it on the ellipsoid",
        "[changes] pt: SRID 4326 on MySQL 8: ST_X answers the latitude, its first axis; ST_Longitude and ST_Latitude "
        "answer as PostGIS's ST_X and ST_Y"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    const CliOutcome checked = runCli(cliArgs(db, {"--check"}), {{"QB_TARGET_DIALECT", c.dialect}});
    EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
    const std::string all = checked.out + checked.err;
    for (const std::string& text : c.expected) EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
    for (const std::string& text : c.absent) EXPECT_EQ(all.find(text), std::string::npos) << text << "\n" << all;
  }
  const CliOutcome copied = runCli(cliArgs(db, {"--tables", "odd"}));
  EXPECT_EQ(copied.status, 1);
  EXPECT_NE(copied.err.find("column `g`, row id = 2: 'Z or M coordinates': Z or M coordinates"), std::string::npos)
      << copied.err;
}

// The MySQL 8 script writes each column's SRS as MySQL 8 reads it and makes a SPATIAL index only where
// its optimizer uses one (a NOT NULL column of one SRID); the others are listed as left out.
TEST(SpatialScript, FollowsEachDialectsRules) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  loadPostgis(db);
  db.pgExec(kShapes);
  db.pgExec("CREATE TABLE mixed (id int PRIMARY KEY, g geometry NOT NULL); CREATE INDEX mixed_g ON mixed USING gist (g)");
  const std::string path = ::testing::TempDir() + "spatial_script.sql";
  const struct {
    const char* dialect;
    std::vector<std::string> violations;
    const char* spatialIndexes;  // CREATE SPATIAL INDEX statements in the script
  } cases[] = {
      {"mysql8", {}, "shapes_pt"},
      {"mariadb",
       {"spatial index mixed_g: column has no SRID", "MariaDB's REF_SYSTEM_ID on column pt", "MariaDB's REF_SYSTEM_ID on column ln", "MariaDB's REF_SYSTEM_ID on column pg",
        "MariaDB's REF_SYSTEM_ID on column mpt", "MariaDB's REF_SYSTEM_ID on column mln",
        "MariaDB's REF_SYSTEM_ID on column mpg", "MariaDB's REF_SYSTEM_ID on column gc",
        "MariaDB's REF_SYSTEM_ID on column geo", "spatial index shapes_pt: column has no SRID"},
       "mixed_g shapes_pt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    const CliOutcome scripted =
        runCli(cliArgs(db, {"--tables", "shapes,mixed", "--script", path}), {{"QB_TARGET_DIALECT", c.dialect}});
    ASSERT_EQ(scripted.status, 0) << scripted.err;
    const std::string script = readFile(path);
    MySql8Rules rules;
    rules.check(script);
    EXPECT_EQ(rules.violations(), c.violations) << script;
    std::string spatial;
    for (size_t at = script.find("CREATE SPATIAL INDEX `"); at != std::string::npos;
         at = script.find("CREATE SPATIAL INDEX `", at + 1)) {
      const size_t start = at + 22;
      spatial += (spatial.empty() ? "" : " ") + script.substr(start, script.find('`', start) - start);
    }
    EXPECT_EQ(spatial, c.spatialIndexes) << script;
  }
}

// Rows inserted, updated and deleted during the follow arrive as the copy writes them, found on the
// destination by every value the copy wrote (REPLICA IDENTITY FULL); a Z value then stops the follow
// naming the column.
TEST(SpatialFollow, ChangedRowsArriveAsTheCopyWroteThem) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  loadPostgis(db);
  db.pgExec(kShapes);
  db.pgExec("ALTER TABLE shapes REPLICA IDENTITY FULL");
  struct SlotsDropped {
    ScratchDatabases& db;
    ~SlotsDropped() { dropLeftSlots(db); }
  } dropped{db};
  CliProcess follow(cliArgs(db, {"--follow", "--tables", "shapes"}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  db.pgExec("INSERT INTO shapes SELECT (shape_row(i)).* FROM generate_series(100, 130) i;"
            "UPDATE shapes s SET (anyg, pt, ln, pg, mpt, mln, mpg, gc, geo) = "
            "(SELECT anyg, pt, ln, pg, mpt, mln, mpg, gc, geo FROM shapes WHERE id = 61) WHERE s.id = 2;"
            "UPDATE shapes SET anyg = 'SRID=3857;MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))' WHERE id = 3;"
            "DELETE FROM shapes WHERE id = 4");
  bool arrived = false;
  for (auto end = std::chrono::steady_clock::now() + 30s; !arrived && std::chrono::steady_clock::now() < end;) {
    arrived = db.myScalar("SELECT COUNT(*) FROM shapes") == "91" &&
              db.myScalar("SELECT ST_SRID(anyg) FROM shapes WHERE id = 3") == "3857";
    if (!arrived) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(arrived);
  expectSameShapes(db);
  db.pgExec("UPDATE shapes SET anyg = 'POINT Z (1 2 3)' WHERE id = 5");
  const bool ended = follow.waitForEnd(60s);
  if (!ended) follow.signal(SIGINT);
  const CliOutcome stopped = follow.wait();
  EXPECT_TRUE(ended) << stopped.err;
  EXPECT_EQ(stopped.status, 1) << stopped.err;
  EXPECT_NE(stopped.err.find("column `anyg`: Z or M coordinates"), std::string::npos) << stopped.err;
}

}  // namespace
}  // namespace qb::test
