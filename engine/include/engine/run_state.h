#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

// How far a run took a table (or one part of it), as the destination's state table records it. The
// indexes are not a step of their own: a resumed table gets those it lacks.
enum class RunStage { Copying, Copied };

struct RecordedTable {
  std::string fingerprint;
  RunStage stage = RunStage::Copying;
  uint64_t rows = 0;
};

// The run's progress in the destination, in quillbridge_run_state: a row per destination table and
// part ("" for the whole table, and a row per range of a table copied in ranges), written
// on the table's own session as each step ends. A run that ends with every table and key done
// removes the table; one that is stopped, killed or failed leaves it for --resume.
class RunState {
 public:
  static constexpr const char* kTable = "quillbridge_run_state";

  // Creates the table where it is missing; `resume`: reads what an earlier run recorded.
  void open(MyConnection& target, bool resume);
  // The whole-table record of an earlier run, or none.
  const RecordedTable* recorded(const std::string& table) const;
  // The parts (ranges) of the table an earlier run recorded copied, with their rows.
  const std::map<std::string, uint64_t>& parts(const std::string& table) const;
  // The destination held the table when the state was opened.
  bool wasThere(const std::string& table) const { return there_.count(table) > 0; }
  static void record(MyConnection& target, const std::string& table, const std::string& part, const std::string& source,
                     const std::string& fingerprint, RunStage stage, uint64_t rows);
  static void remove(MyConnection& target);
  // The table's parts are no longer in it (it was emptied or dropped).
  static void forgetParts(MyConnection& target, const std::string& table);
  // One part is no longer in the table (its rows were deleted).
  static void forgetPart(MyConnection& target, const std::string& table, const std::string& part);

 private:
  std::map<std::string, RecordedTable> recorded_;
  std::map<std::string, std::map<std::string, uint64_t>> parts_;
  std::set<std::string> there_;
};

// The destination's database holds a table of that name.
bool destinationHasTable(MyConnection& target, const std::string& table);

// Per source table (by OID), its file (a TRUNCATE or a rewrite gives a new one), a partitioned
// table's with those of its partitions. Whether the rows changed is asked of the rows: a resume
// keeps a table only when its copy compares equal with the source at the resume's moment.
std::map<uint32_t, std::string> sourceChangeMarks(PgConnection& source);

// A table's fingerprint: its change marks and the statements its plan makes of it.
std::string tableFingerprint(const std::string& marks, const std::string& definition);

}  // namespace qb
