#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

namespace vevorez {
namespace random {

// The buffer suite run by the executable: four timed 4096 x 4096 fills (float and int, CPU
// workers and GPU), each written to an ndarray file in "../test_scripts/".
void vyrcurand_tests2();
void vyrcurand_tests2_1();  // hbuff_randf   -> ../test_scripts/randf_array.bin
void vyrcurand_tests2_2();  // dbuff_randf   -> ../test_scripts/randf_array2.bin
void vyrcurand_tests2_3();  // hbuff_randint -> ../test_scripts/randint_array.bin
void vyrcurand_tests2_4();  // dbuff_randint -> ../test_scripts/randint_array2.bin

// The basic suite: short streams from fixed seeds, then statistics of the normal deviates.
void vyrcurand_tests1();
void vyrcurand_tests1_randstat1();  // randnf, 100000 draws from seed 2
void vyrcurand_tests1_randstat2();  // randn, 100000 draws from seed 2

}  // namespace random
}  // namespace vevorez
