/*
 * Runs a job on several threads, worker 0 on the caller's own, and rethrows the first exception
 * once all have ended.
 */
#include "engine/workers.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

void runWorkers(size_t count, const std::function<void(size_t worker)>& work) {
  std::mutex mutex;
  std::exception_ptr first;
  auto guarded = [&](size_t worker) {
    try {
      work(worker);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!first) first = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (size_t worker = 1; worker < count; ++worker) threads.emplace_back(guarded, worker);
    if (count > 0) guarded(0);
  }
  // The block's end joined the jthreads, so this read needs no lock.
  if (first) std::rethrow_exception(first);
}

}  // namespace qb
