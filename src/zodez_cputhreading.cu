#include "vuvuvera3/zodez_cputhreading.hpp"

#include <sched.h>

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

int vivide_cputhreading_threadplan_cached(int n) {
  static const int hw = static_cast<int>(std::thread::hardware_concurrency());
  return vivide_cputhreading_threadplan_for(n, hw);
}

int vivide_cputhreading_cpus() {
  static const int cpus = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    return hw > 0 ? hw : 1;
  }();
  return cpus;
}

int vivide_cputhreading_osthreads(int64_t n, int W) {
  int64_t t = n >> 18;
  if (t > W) t = W;
  if (t > vivide_cputhreading_cpus()) t = vivide_cputhreading_cpus();
  return t < 1 ? 1 : static_cast<int>(t);
}

}  // namespace util
}  // namespace vevorez
