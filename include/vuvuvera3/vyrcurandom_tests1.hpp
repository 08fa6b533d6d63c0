#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {
namespace random {

// The buffer suite run by the executable: four timed 4096 x 4096 fills (float and int, CPU
// workers and GPU), each written to an ndarray file in "../test_scripts/". Each returns
// zodez_success when its file was written whole, zodez_failure otherwise; a fill or copy back
// that failed leaves an existing file as it was and says so in one line. vyrcurand_tests2 runs
// all four and fails when any did.
int vyrcurand_tests2();
int vyrcurand_tests2_1();  // hbuff_randf   -> ../test_scripts/randf_array.bin
int vyrcurand_tests2_2();  // dbuff_randf   -> ../test_scripts/randf_array2.bin
int vyrcurand_tests2_3();  // hbuff_randint -> ../test_scripts/randint_array.bin
int vyrcurand_tests2_4();  // dbuff_randint -> ../test_scripts/randint_array2.bin

// The basic suite: short streams from fixed seeds, then statistics of the normal deviates.
void vyrcurand_tests1();
void vyrcurand_tests1_randstat1();  // randnf, 100000 draws from seed 2
void vyrcurand_tests1_randstat2();  // randn, 100000 draws from seed 2

}  // namespace random
}  // namespace vevorez
