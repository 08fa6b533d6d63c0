#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

namespace vevorez {
namespace util {

// Processor time used by the whole process (all threads), in milliseconds. Only differences
// between two readings mean anything.
double time_msec();

}  // namespace util
}  // namespace vevorez
