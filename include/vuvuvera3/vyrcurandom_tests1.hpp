#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {
namespace random {

// The buffer suite run by the executable: four timed 4096 x 4096 fills (float and int, CPU
// workers and GPU), each written to a file in "../test_scripts/": an ndarray file (.bin), or with
// buffer_format::npy a numpy .npy file of the same name (.npy) that numpy.load reads. Each
// returns zodez_success when its file was written whole, zodez_failure otherwise; a fill or copy
// back that failed leaves an existing file as it was and says so in one line. vyrcurand_tests2
// runs all four and fails when any did.
enum class buffer_format { ndarray, npy };
int vyrcurand_tests2(buffer_format format = buffer_format::ndarray);
int vyrcurand_tests2_1(buffer_format format = buffer_format::ndarray);  // hbuff_randf   -> randf_array
int vyrcurand_tests2_2(buffer_format format = buffer_format::ndarray);  // dbuff_randf   -> randf_array2
int vyrcurand_tests2_3(buffer_format format = buffer_format::ndarray);  // hbuff_randint -> randint_array
int vyrcurand_tests2_4(buffer_format format = buffer_format::ndarray);  // dbuff_randint -> randint_array2

// The basic suite: short streams from fixed seeds, then statistics of the normal deviates.
void vyrcurand_tests1();
void vyrcurand_tests1_randstat1();  // randnf, 100000 draws from seed 2
void vyrcurand_tests1_randstat2();  // randn, 100000 draws from seed 2

}  // namespace random
}  // namespace vevorez
