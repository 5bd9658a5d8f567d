#pragma once

#include <cstddef>
#include <functional>

namespace qb::cli {

// Runs work(job, task) for tasks 0..tasks-1 on `jobs` threads, each job taking the next task as soon
// as it is free. A job whose work returns false takes no more tasks (its connections are gone); no
// job takes a task once stop() is true. Returns when every job has ended.
void runJobs(size_t jobs, size_t tasks, const std::function<bool(size_t job, size_t task)>& work,
             const std::function<bool()>& stop);

}  // namespace qb::cli
