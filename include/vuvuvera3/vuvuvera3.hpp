/// @file
/// The library header: the constants every module sees (config.hpp), then every module of the
/// library. The test hooks (testing.hpp) are not included.
#pragma once

#include "vuvuvera3/config.hpp"

#include "vuvuvera3/cuvec2.hpp"
#include "vuvuvera3/cuvec2f.hpp"
#include "vuvuvera3/cuvec2i.hpp"
#include "vuvuvera3/cuvec3.hpp"
#include "vuvuvera3/cuvec3f.hpp"
#include "vuvuvera3/cuvec3i.hpp"
#include "vuvuvera3/cuvec4.hpp"
#include "vuvuvera3/cuvec4f.hpp"
#include "vuvuvera3/cuvec4i.hpp"
#include "vuvuvera3/vyrcuarray.hpp"
#include "vuvuvera3/vyrcuarray_dops.hpp"
#include "vuvuvera3/vyrcufhash.hpp"
#include "vuvuvera3/vyrcumath.hpp"
#include "vuvuvera3/vyrcurandlcg.hpp"
#include "vuvuvera3/vyrcurandom1.hpp"
#include "vuvuvera3/vyrcurandom1_dbuff.hpp"
#include "vuvuvera3/vyrcurandom1_hbuff.hpp"
#include "vuvuvera3/vyrcurandom_tests1.hpp"
#include "vuvuvera3/vyrcurarray.hpp"
#include "vuvuvera3/vyrcusplitmix.hpp"
#include "vuvuvera3/vyrxoroshiro.hpp"
#include "vuvuvera3/zodez_comp128.hpp"
#include "vuvuvera3/zodez_comp64.hpp"
#include "vuvuvera3/zodez_cputhreading.hpp"
#include "vuvuvera3/zodez_cudafunctions.hpp"
#include "vuvuvera3/zodez_util.hpp"
