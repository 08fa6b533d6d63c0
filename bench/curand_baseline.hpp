// cuRAND's host generators as a baseline. They live in their own translation unit because the
// toolkit's headers declare the runtime types that hostgpu also declares.
#pragma once

#include <cstddef>

namespace vvbench {

enum class curand_kind { philox, xorwow, mrg32k3a };

// Opens a host generator; returns null when cuRAND is not available or refuses.
void* curand_host_open(curand_kind kind, unsigned long long seed);
// Fills n uniform floats; false on failure.
bool curand_host_uniform(void* generator, float* out, size_t n);
void curand_host_close(void* generator);

}  // namespace vvbench
