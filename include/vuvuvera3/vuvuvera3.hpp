// The library header: the constants every module sees, then every module of the library.
// Module headers include this file with VV_CONSTANTS_ONLY defined to get the constants alone.
#ifndef VUVUVERA3_CONSTANTS_HPP
#define VUVUVERA3_CONSTANTS_HPP

#include <cstdint>
#include <limits>

#include "vuvuvera3/gpu.hpp"

namespace vevorez {

// pi is one unit in the last place above the double nearest to the mathematical constant
// (bits 0x400921FB54442D19); every derived constant inherits that last bit.
static constexpr float pif = 3.1415927f;
static constexpr double pi = 3.1415926535897936;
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

#endif  // VUVUVERA3_CONSTANTS_HPP

#if !defined(VV_CONSTANTS_ONLY) && !defined(VUVUVERA3_ALL_MODULES_HPP)
#define VUVUVERA3_ALL_MODULES_HPP
#include "vuvuvera3/zodez_cudafunctions.hpp"
#include "vuvuvera3/zodez_util.hpp"
#include "vuvuvera3/zodez_cputhreading.hpp"
#include "vuvuvera3/vyrcusplitmix.hpp"
#include "vuvuvera3/vyrxoroshiro.hpp"
#include "vuvuvera3/vyrcurandom1.hpp"
#include "vuvuvera3/vyrcurandom1_hbuff.hpp"
#include "vuvuvera3/vyrcurandom1_dbuff.hpp"
#include "vuvuvera3/vyrcurandom_tests1.hpp"
#include "vuvuvera3/vyrcuarray.hpp"
#include "vuvuvera3/vyrcurandlcg.hpp"
#include "vuvuvera3/vyrcufhash.hpp"
#include "vuvuvera3/vyrcuarray_dops.hpp"
#include "vuvuvera3/vyrcurarray.hpp"
#include "vuvuvera3/vyrcumath.hpp"
#include "vuvuvera3/zodez_comp128.hpp"
#include "vuvuvera3/zodez_comp64.hpp"
#include "vuvuvera3/cuvec2.hpp"
#include "vuvuvera3/cuvec2f.hpp"
#include "vuvuvera3/cuvec2i.hpp"
#include "vuvuvera3/cuvec3.hpp"
#include "vuvuvera3/cuvec3f.hpp"
#include "vuvuvera3/cuvec3i.hpp"
#include "vuvuvera3/cuvec4.hpp"
#include "vuvuvera3/cuvec4f.hpp"
#include "vuvuvera3/cuvec4i.hpp"
#endif
