// hostgpu's cooperative_groups/reduce.h: cg::reduce and its operators are in cooperative_groups.h.
#pragma once
#include "../cooperative_groups.h"

// Device code may call all of it, as on a GPU (see hostgpu/cuda_source.hpp).
#ifdef __HOSTCU__
#pragma clang force_cuda_host_device begin
#endif

#ifdef __HOSTCU__
#pragma clang force_cuda_host_device end
#endif
