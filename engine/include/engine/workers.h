#pragma once

#include <cstddef>
#include <functional>

namespace qb {

// Runs work(0) on the calling thread and work(1) .. work(count - 1) on threads of their own, and
// returns once every one has returned. The first exception one of them let out is rethrown then;
// telling the others to finish early is the work's own business.
void runWorkers(size_t count, const std::function<void(size_t worker)>& work);

}  // namespace qb
