// A header with nothing to rewrite, included from a prepared one: found by absolute path.
#pragma once
__host__ __device__ inline float plain_value() { return 1.0f; }
