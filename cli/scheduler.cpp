/*
 * Worker loops draw task numbers from one shared counter, so no number is handed out twice. A
 * false from work ends that job's loop alone.
 */
#include "cli/scheduler.h"

#include <atomic>
#include <thread>
#include <vector>

namespace qb::cli {

void runJobs(size_t jobs, size_t tasks, const std::function<bool(size_t job, size_t task)>& work,
             const std::function<bool()>& stop) {
  std::atomic<size_t> next{0};
  auto loop = [&](size_t job) {
    while (!stop()) {
      const size_t task = next.fetch_add(1);
      if (task >= tasks || !work(job, task)) return;
    }
  };
  if (jobs <= 1) {
    loop(0);
    return;
  }
  // Destroyed before the captured locals, the vector joins its threads first.
  std::vector<std::jthread> threads;
  for (size_t job = 0; job < jobs; ++job) threads.emplace_back(loop, job);
}

}  // namespace qb::cli
