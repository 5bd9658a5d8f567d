#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "copy/progress.h"
#include "copy/encoders.h"
#include "copy/source.h"

namespace qb {

// Counts the copied rows and, before every tenth one, moves the bar and lets the window run.
class ProgressTicker {
 public:
  ProgressTicker(CopyProgress& progress, int32_t pTotal) : progress_(progress), pTotal_(pTotal) {}

  // Called before each row is written. Throws RunStopped when the window is closing, DbError when
  // the count would pass the signed 32-bit range.
  void beforeRow() {
    if (count_ % 10 == 0) tick();
    if (count_ == INT32_MAX) throw errorFor(err::kOverflow);
    ++count_;
  }
  int64_t count() const { return count_; }

 private:
  void tick();

  CopyProgress& progress_;
  int32_t pTotal_;
  int64_t count_ = 0;
};

// Moves rows from the source stream through an encoder, one whole row at a time.
class RowPump {
 public:
  RowPump(CopySource& source, RowEncoder& encoder, ProgressTicker& ticker)
      : source_(source), encoder_(encoder), ticker_(ticker) {}

  // Whether a row is waiting; reads one ahead.
  bool hasRow();
  // Appends the next row to out and returns true, or false at the end of the source. On a failure
  // out is left as it was: a statement never receives half a row.
  bool appendRow(std::string& out);
  int64_t rowsRead() const { return ticker_.count(); }
  // The row appendRow took last as a user finds it again (rowName): by its key where the table
  // has one. Only until the next row is read.
  std::string lastRowName() const { return encoder_.nameOf(row_, rowsRead()); }

 private:
  CopySource& source_;
  RowEncoder& encoder_;
  ProgressTicker& ticker_;
  std::string_view row_;
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace qb
