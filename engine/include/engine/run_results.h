#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/carried.h"
#include "engine/verify_table.h"

namespace qb {

// Scripted: a dry run wrote the table's statements and sent none.
enum class TableStatus { NotStarted, Ok, Failed, Stopped, Scripted };

// One table of a run, as a run session leaves it for the door's summary and report.
struct TableResult {
  std::string table;   // as listed on the source
  std::string target;  // the destination table; empty before its script was built
  int64_t listedRows = 0;
  int64_t rowsRead = 0;
  int64_t rowsWritten = 0;
  double seconds = 0;
  TableStatus status = TableStatus::NotStarted;
  long errorNumber = 0;
  std::string errorText;
  std::optional<TableVerification> verification;  // none: not compared
  std::vector<LeftBehind> notConverted;  // what of the table the conversion did not carry
  double verifySeconds = 0;  // the verification's own time, apart from `seconds`
  std::string rowPath;       // how the rows went (copyPathName); empty when no copy ran
  double copySeconds = 0;    // of `seconds`: the row copy
  double indexSeconds = 0;   // of `seconds`: the index statements after the rows
  bool resumed = false;      // an earlier run copied its rows (--resume): they were kept
  std::vector<Change> changes = {};  // what of the table the destination holds otherwise
};

// What a run says about itself besides its tables.
struct RunRecord {
  std::string started;  // UTC, ISO 8601
  std::string ended;
  std::string sourceVersion;
  std::string targetVersion;
  std::string dialect;
  bool stopped = false;
  int exitStatus = 0;
  // Foreign keys, after every table: "applied", "scripted", "none", "skipped" or "failed".
  std::string constraints;
  std::string constraintsError;
  std::string error;  // what ended the run with exit status 2
  std::vector<LeftBehind> schemaNotConverted;  // views, functions, ... of the run's schemas
  std::string constraintsFile;  // where a stopped run wrote the foreign keys it did not apply
  std::string tableCollation;   // the collation the run's tables were given
};

// Everything of the run that stayed behind: the tables' then the schemas'.
std::vector<LeftBehind> allLeftBehind(const std::vector<TableResult>& results, const RunRecord& run);

}  // namespace qb
