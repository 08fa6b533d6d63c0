#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

namespace vevorez {
namespace util {

// Number of CPU worker threads (1 to 8) for a host buffer fill of n elements: one for n <= 1024,
// otherwise n / 1024 capped by the hardware thread count less two, and by 8.
// Queries the hardware thread count on every call.
int vivide_cputhreading_threadplan(int n);

// The same plan for a given hardware thread count hw.
int vivide_cputhreading_threadplan_for(int n, int hw);

}  // namespace util
}  // namespace vevorez
