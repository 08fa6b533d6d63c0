// Streams and events. Work on a stream runs in order on the host, finished when its call
// returns; a stream is a handle to check, an event a recorded time.
#pragma once
#include "private.hpp"

#include "hostgpu/hostgpu.hpp"

namespace hostgpu::detail {

// Null (the default stream) or a live stream.
bool valid_stream(cudaStream_t stream);

// The device's pool forgets its allocations, which a reset released.
void forget_pool_allocations(int device);

}  // namespace hostgpu::detail
