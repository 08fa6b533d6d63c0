#include "vuvuvera3/zodez_util.hpp"

#include <ctime>

namespace vevorez {
namespace util {

double time_msec() {
  // Divide by the clock's ticks per second first, then scale to milliseconds.
  return static_cast<double>(clock()) / 1000000.0 * 1000.0;
}

}  // namespace util
}  // namespace vevorez
