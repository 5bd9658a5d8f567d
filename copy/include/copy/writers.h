#pragma once

#include <cstdint>
#include <string>

#include "copy/plan.h"
#include "copy/pump.h"
#include "db/mysql.h"

namespace qb {

// Stores rows with LOAD DATA LOCAL INFILE fed from memory through the client library's local-infile
// callbacks: no file is written, and the statement reads the rows as the pump produces them, so the
// source, this client and the destination work at the same time.
class LoadDataWriter {
 public:
  LoadDataWriter(MyConnection& conn, const CopyPlan& plan);

  // One statement: the pump's rows until about batchBytes have gone or the source has ended.
  // Returns the rows stored. A failure while producing rows ends the statement after the last whole
  // row and is thrown once the server has answered, so the connection stays in step.
  uint64_t storeBatch(RowPump& pump, size_t batchBytes);

 private:
  MyConnection& conn_;
  std::string statement_;
};

// Stores rows with multi-row INSERT statements kept under the server's packet limit, for servers
// that refuse LOCAL INFILE.
class InsertWriter {
 public:
  InsertWriter(MyConnection& conn, const CopyPlan& plan, uint64_t maxAllowedPacket);

  // Stores every row the pump has left; returns the rows stored.
  uint64_t storeAll(RowPump& pump);

 private:
  uint64_t send(std::string& statement, int64_t firstRow, uint64_t rows);

  MyConnection& conn_;
  std::string prefix_;
  size_t hardLimit_;
  size_t softLimit_;
};

// The server's own failure of a statement that held the table's rows from firstRow on.
DbError statementFailure(MyConnection& conn, int64_t firstRow, uint64_t rows);

// After a statement that should have stored `rows` rows from firstRow on: any warning is a failure
// (LOCAL loads turn bad values into warnings; notes report rounding), and so is a different number
// of rows.
void checkStored(MyConnection& conn, int64_t firstRow, uint64_t rows);

}  // namespace qb
