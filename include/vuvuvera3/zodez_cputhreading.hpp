/// @file
/// The CPU worker plans of the host buffer fills. Host code.
#pragma once
#include "vuvuvera3/config.hpp"

#include <cstdint>

namespace vevorez {
namespace util {

/// Number of CPU worker threads (1 to 8) for a host buffer fill of n elements: one for n <= 1024,
/// otherwise n / 1024 capped by the hardware thread count less two, and by 8.
/// Queries the hardware thread count on every call.
int vivide_cputhreading_threadplan(int n);

/// The same plan for a given hardware thread count hw.
int vivide_cputhreading_threadplan_for(int n, int hw);

/// The same plan with the hardware thread count read once per process: what the fills use, since
/// asking costs about 10 us, more than a small fill.
int vivide_cputhreading_threadplan_cached(int n);

/// The CPUs this process may run on (its affinity mask: taskset, a container's cores), read once.
/// At least 1.
int vivide_cputhreading_cpus();

/// OS threads to run the W planned workers of a fill of n elements on: at most W and the usable
/// CPUs, and few enough that each has 2^18 elements at least, since starting a thread costs tens
/// of microseconds, as much as drawing that many numbers. 1 means the calling thread alone.
int vivide_cputhreading_osthreads(int64_t n, int W);

}  // namespace util
}  // namespace vevorez
