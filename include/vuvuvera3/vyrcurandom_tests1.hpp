/// @file
/// The self-check suites the executable runs. Host code; the GPU tests launch kernels on either
/// backend.
#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {
namespace random {

/// The file format of the buffer suite.
enum class buffer_format {
  ndarray,  ///< The library's ndarray file (.bin), read by fread_ndarray and tools/ndarray.py.
  npy,      ///< A numpy .npy file of the same name, read by numpy.load.
};
/// Where and how the buffer suite writes its files.
struct buffer_suite_options {
  buffer_format format = buffer_format::ndarray;  ///< The file format.
  const char* directory = "../test_scripts";      ///< The folder of the files; it must exist.
};
///@{
/// The buffer suite run by the executable: four timed 4096 x 4096 fills (float and int, CPU
/// workers and GPU), each written to a file in the options' directory ("../test_scripts" unless
/// given): an ndarray file (.bin), or with buffer_format::npy a numpy .npy file of the same name
/// that numpy.load reads. A file is written under a temporary name beside it and renamed over the
/// old one only once whole, so a failed or short write (a full disk, or a file-size limit: SIGXFSZ
/// is ignored while writing) leaves the previous file as it was and no temporary one. Every test
/// reports a file it did not write in the same line, "vyrcurand_tests2_1 error: could not write
/// <path>: <reason>", with "; the previous file is kept" when it got as far as writing; a file
/// that cannot be made is also the writer's null stream, which the writer reports first in its own
/// line ("fwrite_ndarray: fp=NULL"). A fill or copy back that failed leaves the previous file too,
/// with the reason "the fill or its copy back failed"; a GPU test whose device buffer cannot be had advances the
/// global state as its fill would, so the files after it hold what they would have held. Each
/// returns zodez_success when its file was written whole, zodez_failure otherwise;
/// vyrcurand_tests2 runs all four and fails when any did.
int vyrcurand_tests2(const buffer_suite_options& options = buffer_suite_options());
int vyrcurand_tests2_1(const buffer_suite_options& options = buffer_suite_options());  ///< hbuff_randf -> randf_array
int vyrcurand_tests2_2(const buffer_suite_options& options = buffer_suite_options());  ///< dbuff_randf -> randf_array2
int vyrcurand_tests2_3(
    const buffer_suite_options& options = buffer_suite_options());  ///< hbuff_randint -> randint_array
int vyrcurand_tests2_4(
    const buffer_suite_options& options = buffer_suite_options());  ///< dbuff_randint -> randint_array2
///@}

/// The basic suite: short streams from fixed seeds, then statistics of the normal deviates.
void vyrcurand_tests1();
void vyrcurand_tests1_randstat1();  ///< randnf, 100000 draws from seed 2
void vyrcurand_tests1_randstat2();  ///< randn, 100000 draws from seed 2

}  // namespace random
}  // namespace vevorez
