#pragma once

#include <cstdint>

#include "db/wait.h"

namespace qb {

// What the row copy needs of whoever runs it: a progress bar, a chance to let other work run, and
// a way to be told to stop. The window and the command line implement it; the benchmark ignores it.
class CopyProgress {
 public:
  virtual ~CopyProgress() = default;
  // Range 0..100. May throw for a value the bar refuses; the copy ignores that failure.
  virtual void setProgress(int value) = 0;
  // Lets pending events run.
  virtual void yield() = 0;
  // True once the run has been asked to stop; the copy stops at its next yield with RunStopped,
  // rolling back its open transaction.
  virtual bool stopRequested() const = 0;
  // The rows read so far, told at the same moments as the progress, and the whole count once the
  // rows are committed.
  virtual void rowsRead(int64_t /*count*/) {}
  // Every row is stored and the copy's transaction is still open: what is sent now on the
  // destination session commits with the rows, or not at all.
  virtual void rowsStored(uint64_t /*count*/) {}
};

}  // namespace qb
