// What every module of the library sees: the backend shim (gpu.hpp) and the constants and
// status codes. Module headers include this; users include vuvuvera3.hpp, the whole library.
#pragma once

#include <cstdint>
#include <limits>

#include "vuvuvera3/gpu.hpp"

namespace vevorez {

// pi is one unit in the last place above the double nearest to the mathematical constant
// (bits 0x400921FB54442D19); every derived constant inherits that last bit.
static constexpr float pif = 3.1415927f;
static constexpr double pi = 3.1415926535897936;
// 2 pi from those, inheriting the last bit: the angle of the normal draws and of arg's lift.
static constexpr float two_pif = 2.0f * pif;  // 6.2831855f
static constexpr double two_pi = 2.0 * pi;    // 6.283185307179587
static constexpr float finf = std::numeric_limits<float>::infinity();
static constexpr double inf = std::numeric_limits<double>::infinity();
static constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
static constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Status codes: success, failure, and the outcome between the two.
static constexpr int zodez_failure = -1;
static constexpr int zodez_meh = 0;
static constexpr int zodez_success = 1;

// Default launch shape and CPU worker count.
static constexpr int zodez_defcputhreads = 8;
static constexpr int zodez_defnthreads = 512;
static constexpr int zodez_defnblocks = 256;

}  // namespace vevorez
