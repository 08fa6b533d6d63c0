// What nvcc gives every .cu file before its first line: the runtime, and the C and C++ headers
// that the runtime's own headers bring in, so that a .cu file may call malloc, atoi, sqrtf or
// memset without including them (not printf or assert: nvcc declares neither). hostcu's output
// includes it first, and hostcu's parse reads it first.
#pragma once

// In hostcu's parse every function these headers declare that is not qualified as written is a
// host-and-device function: on the host backend the CPU runs both sides, so a kernel may call the
// C and C++ library and the runtime as it may call the toolkit's device versions of them on a GPU.
#ifdef __HOSTCU__
#pragma clang force_cuda_host_device begin
#endif

#include <alloca.h>
#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <cuda_runtime.h>

#ifdef __HOSTCU__
#pragma clang force_cuda_host_device end
#endif
