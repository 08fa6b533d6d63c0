// Kernel launches: the configuration check, the persistent pool of worker threads that runs the
// blocks of a grid, the shuffled order, nested launches, and turning a fault into an error.
#pragma once
#include "private.hpp"

#include <cstddef>
#include <cstdint>

#include "signal_safe.hpp"

namespace hostgpu::detail {

// Shared memory a block may have, static and dynamic together, as a GPU without opt-in allows.
constexpr size_t max_shared_bytes = 48 * 1024;

uint64_t shuffle_seed();
void set_shuffle_seed(uint64_t seed);
void set_block_window(uint64_t first, uint64_t count);
void set_compiled_kernels(bool on);
bool compiled_kernels();
// The pointer arguments already named as no device memory are named again at their next launch.
void forget_noted_pointers();
// Error lines name the seed, so that a failure seen in a shuffled run can be run again.
void append_shuffle_seed(signal_safe_line& line);

}  // namespace hostgpu::detail
