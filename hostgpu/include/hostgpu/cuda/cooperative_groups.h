// hostgpu's cooperative_groups.h: the host backend does not offer cooperative groups. Without this
// header a toolkit's on the include path would fail with pages of redefinitions instead.
#pragma once
#error \
    "cooperative groups are not offered by vuvuvera3's host backend (hostgpu): use __syncthreads and the __shfl_*_sync warp functions, or build with the cuda backend"
