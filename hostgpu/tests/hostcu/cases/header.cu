// A source whose header has an extern __shared__ array: the header is prepared, and the source
// includes the prepared one.
#include "header_shared.cuh"
void run(float* p) { from_header<<<1, 1, 4>>>(p); }
// expect: #include "@OUT@.headers/header_shared.cuh.0.h"
// expect-header: float* const cache = static_cast<float*>(::hostgpu::dynamic_shared_memory());
// expect-header: #include "@DIR@/header_plain.cuh"
// expect-header: #line 1 "@DIR@/header_shared.cuh"
// expect-header: #line 4 "@DIR@/header_shared.cuh"\n{ ::hostgpu::checked_kernel();
// expect-header: = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(cache[0], __FILE__, __LINE__) +
