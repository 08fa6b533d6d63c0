#include "vuvuvera3/zodez_cputhreading.hpp"

#include <thread>

namespace vevorez {
namespace util {

int vivide_cputhreading_threadplan_for(int n, int hw) {
  if (n <= 1024) return 1;
  int t = n >> 10;
  if (t > hw - 2) t = hw - 2;  // leave two hardware threads to the rest of the machine
  if (t < 1) t = 1;
  if (t > zodez_defcputhreads) t = zodez_defcputhreads;
  return t;
}

int vivide_cputhreading_threadplan(int n) {
  const int hw = static_cast<int>(std::thread::hardware_concurrency());
  return vivide_cputhreading_threadplan_for(n, hw);
}

}  // namespace util
}  // namespace vevorez
