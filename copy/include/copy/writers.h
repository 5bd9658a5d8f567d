#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <vector>

#include "copy/path.h"
#include "copy/plan.h"
#include "copy/pump.h"
#include "db/my_statement.h"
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

// The LOAD DATA LOCAL statement of the virtual file the callbacks below answer for, into those columns.
std::string loadDataStatement(const std::string& table, const std::string& targetColumns);
// Runs that statement with the file's bytes from fill, which appends the next ones to its argument
// and none at the end. A failure of fill ends the data there and is thrown once the server has
// answered, so the connection stays in step; the server's own failure returns false.
bool loadDataLocal(MyConnection& conn, const std::string& statement, const std::function<void(std::string&)>& fill);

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
  uint64_t maxAllowedPacket_;
  size_t hardLimit_;
  size_t softLimit_;
};

// Stores rows through a prepared INSERT whose values are bound apart from its text (rows from a
// BindEncoder), in batches kept under the server's packet limit:
// - BulkInsert: a one-row statement executed once per batch over an array of rows (MariaDB);
// - PreparedInsert: a statement of many rows, prepared once per table; a batch cut short by its
//   size, and the last one, take a second statement of their own row count (MySQL).
class BoundInsertWriter {
 public:
  // Prepares the first statement. Throws DbError when the server will not prepare it; nothing has
  // been written then, so the caller can take another path.
  BoundInsertWriter(MyConnection& conn, const CopyPlan& plan, uint64_t maxAllowedPacket, CopyPath path);

  // Stores every row the pump has left; returns the rows stored.
  uint64_t storeAll(RowPump& pump);

 private:
  struct Column {
    std::vector<char*> data;
    std::vector<unsigned long> lengths;
    std::vector<char> indicators;
  };

  void prepare(unsigned rows, MyStatement& statement);
  // Executes the first `rows` rows of the batch and checks what the server stored.
  void flush(size_t rows);
  void bindBulk(size_t rows);
  void bindRows(MyStatement& statement, size_t rows);

  MyConnection& conn_;
  const CopyPlan& plan_;
  CopyPath path_;
  uint64_t maxAllowedPacket_;
  std::string prefix_;     // "INSERT INTO `t` (`a`,`b`) VALUES "
  std::string rowMarks_;   // "(?,?)"
  size_t hardLimit_;       // what one execution may send
  size_t batchLimit_;      // where a batch stops growing
  size_t rowsPerStatement_;
  MyStatement full_;       // rowsPerStatement_ rows (one row for the bulk path)
  MyStatement other_;      // the last other row count the multi-row statement needed
  unsigned otherRows_ = 0;
  std::string batch_;      // BindEncoder rows
  std::vector<size_t> starts_;
  uint64_t stored_ = 0;
  std::vector<Column> columns_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
};

// A row that no statement can carry: the server would drop the connection on receiving it.
DbError rowOverPacketLimit(const std::string& rowName, uint64_t bytes, uint64_t maxAllowedPacket);

// The server's own failure of a statement that held the table's rows from firstRow on.
DbError statementFailure(MyConnection& conn, int64_t firstRow, uint64_t rows);
DbError statementFailure(const DbError& serverError, int64_t firstRow, uint64_t rows);

// The same for a statement that held one row, named as rowName (copy/errors.h) names it.
DbError rowStatementFailure(const DbError& serverError, const std::string& rowName);

// After a statement that should have stored `rows` rows from firstRow on: any warning is a failure
// (LOCAL loads turn bad values into warnings; notes report rounding), and so is a different number
// of rows.
void checkStored(MyConnection& conn, int64_t firstRow, uint64_t rows);
// The same for a prepared statement's counts.
void checkStored(MyConnection& conn, int64_t firstRow, uint64_t rows, unsigned warnings, uint64_t stored);
// The same for a statement that held one row, named.
void checkStoredRow(MyConnection& conn, const std::string& rowName, unsigned warnings, uint64_t stored);

}  // namespace qb
