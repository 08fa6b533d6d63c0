/// @file
/// A process clock. Host code.
#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {
namespace util {

/// Processor time used by the whole process (all threads), in milliseconds. Only differences
/// between two readings mean anything.
double time_msec();

}  // namespace util
}  // namespace vevorez
