#include "copy/pump.h"

#include <cmath>

namespace qb {

void ProgressTicker::tick() {
  // The bar takes the share of the listed rows already copied; a zero or stale listed count makes
  // the value fail, and that failure is ignored.
  if (pTotal_ != 0) {
    const float value = static_cast<float>(static_cast<double>(count_) / pTotal_ * 100.0);
    if (value >= 0.0f && value <= 100.0f) {
      try {
        progress_.setProgress(static_cast<int>(std::nearbyint(value)));
      } catch (const std::exception&) {
      }
    }
  }
  progress_.rowsRead(count_);
  progress_.yield();
  if (progress_.stopRequested()) throw RunStopped{};
}

bool RowPump::hasRow() {
  if (!pending_ && !ended_) {
    pending_ = source_.next(row_);
    ended_ = !pending_;
  }
  return pending_;
}

bool RowPump::appendRow(std::string& out) {
  if (!hasRow()) return false;
  ticker_.beforeRow();
  pending_ = false;
  const size_t mark = out.size();
  try {
    encoder_.encode(row_, ticker_.count(), out);
  } catch (...) {
    out.resize(mark);
    throw;
  }
  return true;
}

}  // namespace qb
