/*
 * Stores rows in MySQL through prepared INSERT statements whose values are bound apart from the
 * text. storeAll pulls encoded rows from the pump into batch_ and notes in starts_ where each
 * begins; flush binds the waiting rows, executes and checks the result. On the BulkInsert path a
 * one-row statement runs with an array of values per column, otherwise a multi-row statement has a
 * placeholder for every value. The bindings point into batch_, so it must not change between
 * binding and the end of the execution.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "copy/encoders.h"
#include "copy/packet.h"
#include "copy/writers.h"

namespace qb {

namespace {

// Batches stop growing here even under a large packet limit: the client holds a batch whole, and
// larger batches measured no faster.
constexpr size_t kBatchBytes = 1024 * 1024;
// A statement takes at most this many placeholders (the protocol counts them in 16 bits).
constexpr size_t kMaxPlaceholders = 65535;
// Rows of the multi-row statement: measured on the narrow and the 200-column benchmark tables,
// executions of a few dozen rows beat those of hundreds or thousands.
constexpr size_t kRowsPerStatement = 50;

// A length can stand at any offset in the batch, so it is copied out: reading it through a cast
// pointer could be misaligned.
uint32_t lengthAt(const char* p) {
  uint32_t length = 0;
  std::memcpy(&length, p, sizeof length);
  return length;
}

}  // namespace

BoundInsertWriter::BoundInsertWriter(MyConnection& conn, const CopyPlan& plan, uint64_t maxAllowedPacket,
                                     CopyPath path)
    : conn_(conn),
      plan_(plan),
      path_(path),
      maxAllowedPacket_(maxAllowedPacket),
      prefix_("INSERT INTO " + myQuoteIdent(plan.table) + " " + plan.targetColumns + " VALUES "),
      hardLimit_(packetRoom(maxAllowedPacket)),
      batchLimit_(std::min(hardLimit_, kBatchBytes)),
      columns_(plan.columns.size()) {
  // Three columns give "(?,?,?)". The text size below counts one byte more per row for the comma
  // between rows.
  rowMarks_ = "(";
  for (size_t i = 0; i < plan.columns.size(); ++i) rowMarks_ += i ? ",?" : "?";
  rowMarks_ += ")";
  // The statement's text is a packet of its own, under the same limit as its executions.
  const size_t textRows = hardLimit_ > prefix_.size() ? (hardLimit_ - prefix_.size()) / (rowMarks_.size() + 1) : 0;
  // A table without columns has rows all the same: "()" each, no placeholder.
  const size_t placeholderRows = plan.columns.empty() ? kRowsPerStatement : kMaxPlaceholders / plan.columns.size();
  // With 2000 columns the placeholders allow 65535 / 2000 = 32 rows, fewer than the 50 wanted. The
  // floor of 1 keeps the statement valid when the text limit gives 0. A bulk statement has one row
  // of marks because the bound array supplies the rows.
  rowsPerStatement_ =
      path == CopyPath::BulkInsert ? 1 : std::max<size_t>(1, std::min({kRowsPerStatement, placeholderRows, textRows}));
  prepare(static_cast<unsigned>(rowsPerStatement_), full_);
}

void BoundInsertWriter::prepare(unsigned rows, MyStatement& statement) {
  std::string sql;
  sql.reserve(prefix_.size() + rows * (rowMarks_.size() + 1));
  sql += prefix_;
  for (unsigned i = 0; i < rows; ++i) {
    if (i) sql += ',';
    sql += rowMarks_;
  }
  statement = MyStatement();  // the server frees the old one first
  statement = MyStatement(conn_, sql);
}

uint64_t BoundInsertWriter::storeAll(RowPump& pump) {
  // A bulk batch ends by its bytes alone; the other path also ends one when its statement's rows
  // are full.
  const size_t maxRows = path_ == CopyPath::BulkInsert ? std::numeric_limits<size_t>::max() : rowsPerStatement_;
  const size_t rowOverhead = plan_.columns.size() * kBoundValueOverhead;
  size_t batchBytes = 0;
  for (;;) {
    const size_t mark = batch_.size();
    if (!pump.appendRow(batch_)) break;
    const size_t rowBytes = batch_.size() - mark + rowOverhead;
    // Such a row fits no packet even alone. One between batchLimit_ and hardLimit_ passes and
    // travels as a batch of its own.
    if (rowBytes > hardLimit_) throw rowOverPacketLimit(pump.lastRowName(), rowBytes + kPacketMargin, maxAllowedPacket_);
    size_t start = mark;
    if (!starts_.empty() && batchBytes + rowBytes > batchLimit_) {
      // The new row opens the next batch.
      flush(starts_.size());
      // The row that did not fit is already in batch_ behind the flushed ones. Erasing everything
      // before mark moves it to offset 0, hence the new start.
      batch_.erase(0, mark);
      starts_.clear();
      batchBytes = 0;
      start = 0;
    }
    // Offsets are kept instead of pointers, since batch_ may move in memory as it grows.
    starts_.push_back(start);
    batchBytes += rowBytes;
    if (starts_.size() == maxRows) {
      flush(starts_.size());
      batch_.clear();
      starts_.clear();
      batchBytes = 0;
    }
  }
  if (!starts_.empty()) flush(starts_.size());
  batch_.clear();
  starts_.clear();
  return stored_;
}

// A batch that is not full needs a statement with its own row count. That one stays in other_ and
// is prepared again only when the count changes: 120 small rows at 50 a statement run as 50, 50
// and 20.
void BoundInsertWriter::flush(size_t rows) {
  MyStatement* statement = &full_;
  if (path_ == CopyPath::BulkInsert) {
    bindBulk(rows);
  } else {
    if (rows != rowsPerStatement_) {
      if (otherRows_ != rows) {
        prepare(static_cast<unsigned>(rows), other_);
        otherRows_ = static_cast<unsigned>(rows);
      }
      statement = &other_;
    }
    bindRows(*statement, rows);
  }
  // After 100 stored rows the batch starts at row 101. stored_ grows only once the check below has
  // passed, so a failure is reported against the right rows.
  const int64_t firstRow = static_cast<int64_t>(stored_) + 1;
  MYSQL_STMT* s = statement->get();
  const std::string said = "EXECUTE the prepared INSERT of " + std::to_string(rows) + " rows";
  const MyConnection::Timed timed(conn_, said);
  if (mysql_stmt_execute(s) != 0) throw statementFailure(statement->lastError(), firstRow, rows);
  checkStored(conn_, firstRow, rows, mysql_warning_count(conn_.handle()), mysql_stmt_affected_rows(s));
  stored_ += rows;
}

// Turns the batch's rows into arrays by column: pointers to the values, their lengths and NULL
// indicators. The vectors are sized before their addresses go into the binds.
void BoundInsertWriter::bindBulk(size_t rows) {
  const size_t n = plan_.columns.size();
  for (Column& c : columns_) {
    c.data.resize(rows);
    c.lengths.resize(rows);
    c.indicators.resize(rows);
  }
  for (size_t r = 0; r < rows; ++r) {
    char* p = batch_.data() + starts_[r];
    for (size_t i = 0; i < n; ++i) {
      Column& c = columns_[i];
      const uint32_t length = lengthAt(p);
      p += sizeof length;
      // A NULL has no bytes after its length, so p already stands at the next field.
      if (length == BindEncoder::kNullValue) {
        c.data[r] = p;
        c.lengths[r] = 0;
        c.indicators[r] = STMT_INDICATOR_NULL;
      } else {
        c.data[r] = p;
        c.lengths[r] = length;
        c.indicators[r] = STMT_INDICATOR_NONE;
        p += length;
      }
    }
  }
  binds_.assign(n, MYSQL_BIND{});
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = binds_[i];
    b.buffer_type = carriesBytes(plan_.columns[i].kind) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
    // The buffer is an array of pointers, one per row, and not the values themselves.
    b.buffer = columns_[i].data.data();
    b.length = columns_[i].lengths.data();
    b.u.indicator = columns_[i].indicators.data();
  }
  const unsigned arraySize = static_cast<unsigned>(rows);
  MYSQL_STMT* s = full_.get();
  if (mysql_stmt_attr_set(s, STMT_ATTR_ARRAY_SIZE, &arraySize) || mysql_stmt_bind_param(s, binds_.data()))
    throw full_.lastError();
}

void BoundInsertWriter::bindRows(MyStatement& statement, size_t rows) {
  const size_t n = plan_.columns.size();
  // The three vectors get their full size before the loop, because each bind keeps the address of
  // its element in lengths_ and nulls_. A later resize could leave those pointers dangling.
  binds_.assign(rows * n, MYSQL_BIND{});
  lengths_.resize(rows * n);
  nulls_.resize(rows * n);
  for (size_t r = 0; r < rows; ++r) {
    char* p = batch_.data() + starts_[r];
    for (size_t i = 0; i < n; ++i) {
      // Placeholders are numbered row by row: with 3 columns, the second value of the third row is
      // 2 * 3 + 1 = 7, counted from 0.
      const size_t k = r * n + i;
      MYSQL_BIND& b = binds_[k];
      const uint32_t length = lengthAt(p);
      p += sizeof length;
      b.buffer_type = carriesBytes(plan_.columns[i].kind) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
      b.buffer = p;
      b.length = &lengths_[k];
      b.is_null = &nulls_[k];
      nulls_[k] = length == BindEncoder::kNullValue;
      lengths_[k] = nulls_[k] ? 0 : length;
      b.buffer_length = lengths_[k];
      if (!nulls_[k]) p += length;
    }
  }
  if (mysql_stmt_bind_param(statement.get(), binds_.data())) throw statement.lastError();
}

}  // namespace qb
