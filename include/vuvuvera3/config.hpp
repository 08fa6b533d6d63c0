/// @file
/// The constants and status codes every module sees, and the backend shim (gpu.hpp). Module
/// headers include this; users include vuvuvera3.hpp, the whole library. Constants usable in host
/// and device code on both backends.
#pragma once

#include <cstdint>
#include <limits>

#include "vuvuvera3/gpu.hpp"

namespace vevorez {

/// pi in single precision, 3.1415927f.
static constexpr float pif = 3.1415927f;
/// pi in double precision: one unit in the last place above the double nearest to the
/// mathematical constant (bits 0x400921FB54442D19); every derived constant inherits that last bit.
static constexpr double pi = 3.1415926535897936;
/// 2 pi from pif, 6.2831855f: the angle of the float normal draws.
static constexpr float two_pif = 2.0f * pif;
/// 2 pi from pi, 6.283185307179587, inheriting its last bit: the angle of the double normal draws
/// and of arg's lift into [0, 2 pi].
static constexpr double two_pi = 2.0 * pi;
/// Positive float infinity.
static constexpr float finf = std::numeric_limits<float>::infinity();
/// Positive double infinity.
static constexpr double inf = std::numeric_limits<double>::infinity();
/// A quiet float NaN.
static constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
/// A quiet double NaN.
static constexpr double nan = std::numeric_limits<double>::quiet_NaN();

/// @name Status codes
///@{
/// What the library's int-returning routines return, unless a routine lists its own codes.
static constexpr int zodez_failure = -1;  ///< The call failed; its documentation says what is left.
static constexpr int zodez_meh = 0;       ///< An outcome between success and failure.
static constexpr int zodez_success = 1;   ///< The call did all it was asked.
///@}

/// @name Defaults
///@{
static constexpr int zodez_defcputhreads = 8;  ///< The largest CPU worker count of a host fill.
static constexpr int zodez_defnthreads = 512;  ///< Default threads per block of a launch shape.
static constexpr int zodez_defnblocks = 256;   ///< Default block count of a launch shape.
///@}

}  // namespace vevorez
