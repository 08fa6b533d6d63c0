// Checked accesses in guarded mode: each load and store a prepared kernel makes (written out here
// as hostcu writes them) and each atomic is judged by where it lies and its alignment; one that a
// GPU would fault on ends the grid with one line and a sticky error, the legal places run clean.
// Also: shared memory starts each block uninitialised; the device heap's blocks are device memory
// until freed, and a free of what is no block ends the grid.
#include "support.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace hostgpu_test;
using hostgpu::detail::access_kind;

#define CHECKED_READ(x) hostgpu::checked_access<access_kind::read>(x, __FILE__, __LINE__)
#define CHECKED_WRITE(x) hostgpu::checked_access<access_kind::write>(x, __FILE__, __LINE__)

enum class op { read_int, read_double, write_int, atomic_add };
enum class from { given, dynamic_shared, static_shared };

// One access: how, at offset bytes from a given pointer or from the start of a shared region.
struct probe {
  op how;
  from base;
  char* p;
  long offset;
  int* sink;  // device memory: where a read's value goes
};

// Thread (3, 0, 0) of block (1, 0, 0) makes the probe's access; the others make none. The
// misaligned cases bind references to misaligned objects on purpose, before hostgpu judges them.
__attribute__((no_sanitize("undefined"))) __global__ void probe_kf(probe w) {
  __shared__ double plain_s[8];
  static thread_local auto& s = hostgpu::static_shared(plain_s, alignof(double), "s");
  if (blockIdx.x != 1 || threadIdx.x != 3) return;
  char* at = w.base == from::given            ? w.p
             : w.base == from::dynamic_shared ? static_cast<char*>(hostgpu::dynamic_shared_memory())
                                              : reinterpret_cast<char*>(s);
  at += w.offset;
  switch (w.how) {
    case op::read_int:
      *w.sink = CHECKED_READ(*reinterpret_cast<int*>(at));
      break;
    case op::read_double:
      *w.sink = static_cast<int>(CHECKED_READ(*reinterpret_cast<double*>(at)));
      break;
    case op::write_int:
      CHECKED_WRITE(*reinterpret_cast<int*>(at)) = 1;
      break;
    case op::atomic_add:
      atomicAdd(reinterpret_cast<int*>(at), 1);
      break;
  }
}

std::string hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

TEST_F(HostGpuStrict, CheckedAccessesOutsideEveryPlaceOrMisalignedEndTheGrid) {
  EXPECT_TRUE(hostgpu::detail::accesses_checked);
  int* buffer = nullptr;  // 1000 ints: 4000 bytes, 96 short of the 256-byte rounding
  int* sink = nullptr;
  char* freed = nullptr;
  ASSERT_EQ(cudaMalloc(&buffer, 1000 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&sink, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&freed, 64), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  int on_stack[4] = {0, 0, 0, 0};
  std::vector<int> on_heap(4, 0);
  char* const b = reinterpret_cast<char*>(buffer);
  const std::string allocation = hex(buffer) + " \\(4000 bytes, device 0\\)";
  const std::string block1 = " of block \\(1, 0, 0\\)";
  struct bad_access {
    const char* name;
    probe w;
    size_t shared_bytes;
    cudaError_t error;
    std::string line;  // after "hostgpu: kernel probe_kf made "
  };
  alignas(4) static const char read_only_text[8] = "rodata";
  const bad_access cases[] = {
      {"the host's stack",
       {op::read_int, from::given, reinterpret_cast<char*>(on_stack), 0, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, host memory"},
      {"the host's heap",
       {op::write_int, from::given, reinterpret_cast<char*>(on_heap.data()), 4, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, host memory"},
      {"past the end, within the rounding",
       {op::read_int, from::given, b, 4000, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, offset 4000 of device allocation " + allocation + ", past its end"},
      {"straddling the end",
       {op::read_double, from::given, b, 3996, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, offset 3996 of device allocation " + allocation + ", past its end"},
      // Past the guard page whatever mapping is there: the nearest allocation names it, or, where
      // the loader put a library's read-only data there (as under ThreadSanitizer), that data.
      {"8 KiB past the end",
       {op::write_int, from::given, b, 4000 + 8192, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, (offset -?[0-9]+ of device allocation 0x[0-9a-f]+ \\([0-9]+ bytes, "
       "device 0\\), (past its end|before its start)|read-only static data)"},
      {"a freed allocation",
       {op::read_int, from::given, freed, 16, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, offset 16 of a freed allocation " + hex(freed) + " of 64 bytes"},
      {"a null pointer",
       {op::read_int, from::given, nullptr, 8, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x8, a null pointer"},
      {"dynamic shared memory past its end, within its rounding",
       {op::read_int, from::dynamic_shared, nullptr, 100, sink},
       100,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, offset 100 of the 100 bytes of dynamic shared memory" + block1},
      {"a static shared variable past its end",
       {op::read_int, from::static_shared, nullptr, 64, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, offset 64 of the 64 bytes of shared variable s" + block1},
      {"a misaligned int in device memory",
       {op::read_int, from::given, b, 1, sink},
       0,
       cudaErrorMisalignedAddress,
       "a misaligned access of 4 bytes at 0x[0-9a-f]+1, offset 1 of device allocation " + allocation},
      {"a misaligned double in device memory",
       {op::read_double, from::given, b, 12, sink},
       0,
       cudaErrorMisalignedAddress,
       "a misaligned access of 8 bytes at 0x[0-9a-f]+c, offset 12 of device allocation " + allocation},
      {"a misaligned int in dynamic shared memory",
       {op::write_int, from::dynamic_shared, nullptr, 2, sink},
       100,
       cudaErrorMisalignedAddress,
       "a misaligned access of 4 bytes at 0x[0-9a-f]+, offset 2 of the 100 bytes of dynamic shared memory" + block1},
      {"a misaligned double in static shared memory",
       {op::read_double, from::static_shared, nullptr, 4, sink},
       0,
       cudaErrorMisalignedAddress,
       "a misaligned access of 8 bytes at 0x[0-9a-f]+, offset 4 of the 64 bytes of shared variable s" + block1},
      {"an atomic on the host's stack",
       {op::atomic_add, from::given, reinterpret_cast<char*>(on_stack), 0, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, host memory"},
      {"a misaligned atomic in device memory",
       {op::atomic_add, from::given, b, 2, sink},
       0,
       cudaErrorMisalignedAddress,
       "a misaligned access of 4 bytes at 0x[0-9a-f]+2, offset 2 of device allocation " + allocation},
      {"a store into read-only data",
       {op::write_int, from::given, const_cast<char*>(read_only_text), 0, sink},
       0,
       cudaErrorIllegalAddress,
       "an illegal access at 0x[0-9a-f]+, read-only static data"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("probe_kf", probe_kf, dim3(4), dim3(8), c.shared_bytes)(c.w);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::MatchesRegex("hostgpu: kernel probe_kf made " + c.line +
                                             ", in thread \\(3, 0, 0\\) of block \\(1, 0, 0\\) at "
                                             ".*access_test.cpp:[0-9]+( \\(HOSTGPU_SHUFFLE=[0-9]+\\))?\n"))
        << c.name;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_EQ(cudaDeviceSynchronize(), c.error) << c.name;
    EXPECT_EQ(cudaGetLastError(), c.error) << c.name;
    hostgpu::testing::reset();
  }
  // In shuffle mode the line names the seed, as hostgpu's other lines do.
  const uint64_t seed = hostgpu::testing::shuffle_seed();
  hostgpu::testing::set_shuffle_seed(5);
  ::testing::internal::CaptureStderr();
  hostgpu::launch_named("probe_kf", probe_kf, dim3(4), dim3(8))(cases[0].w);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("hostgpu: kernel probe_kf made an illegal access at 0x[0-9a-f]+, host memory, in "
                                      "thread \\(3, 0, 0\\) of block \\(1, 0, 0\\) at .*access_test.cpp:[0-9]+ "
                                      "\\(HOSTGPU_SHUFFLE=5\\)\n"));
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  hostgpu::testing::set_shuffle_seed(seed);
  hostgpu::testing::reset();
  EXPECT_STREQ(cudaGetErrorString(cudaErrorMisalignedAddress), "a kernel made a misaligned memory access");
  EXPECT_EQ(on_stack[0], 0) << "the atomic landed";
  EXPECT_EQ(on_heap[1], 0) << "the write landed";
  EXPECT_EQ(cudaFree(buffer), cudaSuccess);
  EXPECT_EQ(cudaFree(sink), cudaSuccess);
}

// What a kernel may reach besides device and shared memory.
int global_values[384];  // a __device__ variable is a global here
int global_count;
extern const int constant_table[4];  // and a __constant__ one too
const int constant_table[4] = {10, 20, 30, 40};
thread_local int thread_value;  // the CPU thread's, like a namespace-scope __shared__
__shared__ int namespace_shared;

enum class legal {
  device,
  dynamic_shared,
  static_shared,
  stack,
  global,
  constant,
  thread_local_value,
  namespace_shared_value,
  given
};

// Every thread of every block reaches the place through checked accesses and writes what it read
// to out[its global index]; with_barrier makes every thread but the first of each block run on a
// fiber of its own.
__global__ void legal_kf(legal where, int* given, int* out, bool with_barrier) {
  __shared__ int plain_t[256];
  static thread_local auto& t = hostgpu::static_shared(plain_t, alignof(int), "t");
  int* const dynamic = static_cast<int*>(hostgpu::dynamic_shared_memory());
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  int local[8] = {};
  int* volatile through = local;  // a pointer the compiler cannot see through
  int value = 0;
  if (with_barrier) __syncthreads();
  switch (where) {
    case legal::device:
      CHECKED_WRITE(given[i]) = int(i);
      value = CHECKED_READ(given[i]);
      atomicAdd(&given[i], 0);
      break;
    case legal::dynamic_shared:
      CHECKED_WRITE(dynamic[threadIdx.x]) = int(i);
      value = CHECKED_READ(dynamic[threadIdx.x]);
      atomicAdd(&dynamic[threadIdx.x], 0);
      break;
    case legal::static_shared:
      CHECKED_WRITE(t[threadIdx.x]) = int(i);
      value = CHECKED_READ(t[threadIdx.x]);
      break;
    case legal::stack:
      CHECKED_WRITE(through[5]) = int(i);
      if (with_barrier) __syncthreads();  // the others ran meanwhile, on stacks of their own
      value = CHECKED_READ(through[5]);
      break;
    case legal::global:
      atomicAdd(&global_count, 1);
      CHECKED_WRITE(global_values[i]) = int(i);
      value = CHECKED_READ(global_values[i]);
      break;
    case legal::constant:
      value = CHECKED_READ(constant_table[i % 4]) == 10 * int(i % 4 + 1) ? int(i) : -1;
      break;
    case legal::thread_local_value:
      CHECKED_WRITE(thread_value) = int(i);
      value = CHECKED_READ(thread_value);
      break;
    case legal::namespace_shared_value:
      CHECKED_WRITE(namespace_shared) = int(i);
      value = CHECKED_READ(namespace_shared);
      break;
    case legal::given:  // pinned host memory
      CHECKED_WRITE(given[i]) = int(i);
      value = CHECKED_READ(given[i]);
      atomicAdd(&given[i], 0);
      break;
  }
  CHECKED_WRITE(out[i]) = value;
}

TEST_F(HostGpuStrict, CheckedAccessesToEveryLegalPlaceRunClean) {
  constexpr unsigned kBlocks = 6, kThreads = 64, kTotal = kBlocks * kThreads;
  static_assert(kTotal == sizeof global_values / sizeof global_values[0], "one global value a thread");
  device_array<int> device(kTotal), out(kTotal);
  int* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, kTotal * sizeof(int)), cudaSuccess);
  std::vector<int> registered(kTotal, 0);
  ASSERT_EQ(cudaHostRegister(registered.data(), kTotal * sizeof(int), 0), cudaSuccess);
  struct legal_case {
    const char* name;
    legal where;
    int* given;
  };
  const legal_case cases[] = {
      {"device memory", legal::device, device.ptr},
      {"dynamic shared memory", legal::dynamic_shared, nullptr},
      {"a static shared variable", legal::static_shared, nullptr},
      {"the thread's own stack", legal::stack, nullptr},
      {"a global variable", legal::global, nullptr},
      {"a constant table", legal::constant, nullptr},
      {"a thread_local", legal::thread_local_value, nullptr},
      {"a namespace-scope shared variable", legal::namespace_shared_value, nullptr},
      {"pinned host memory", legal::given, pinned},
      {"registered host memory", legal::given, registered.data()},
  };
  for (const auto& c : cases) {
    for (bool with_barrier : {false, true}) {
      const std::string name = std::string(c.name) + (with_barrier ? ", on fibers" : ", on the CPU thread's stack");
      ::testing::internal::CaptureStderr();
      hostgpu::launch_named("legal_kf", legal_kf, dim3(kBlocks), dim3(kThreads), kThreads * sizeof(int))(
          c.where, c.given, out.ptr, with_barrier);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << name;
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << name;
      const std::vector<int> back = out.to_host();
      for (unsigned i = 0; i < kTotal; ++i) ASSERT_EQ(back[i], int(i)) << name << ", thread " << i;
    }
  }
  EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

// What the library holds: its global values (in a struct, which the launch does not look into, as
// the address of a __device__ variable would be) and its thread-local one.
struct module_places {
  int* values;
  int* (*thread_value)();
};

// Every thread adds to the library's global values and writes and reads its own CPU thread's copy
// of the library's thread-local value.
__global__ void module_kf(module_places m, int* out) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  int* const mine = m.thread_value();
  CHECKED_WRITE(*mine) = int(i);
  atomicAdd(&m.values[i % 4], 1);
  CHECKED_WRITE(out[i]) = CHECKED_READ(*mine);
}

TEST_F(HostGpuStrict, CheckedAccessesReachWhatALibraryOpenedLaterHolds) {
  device_array<int> out(64);
  // The program's static data, read before the library is opened.
  hostgpu::launch_named("legal_kf", legal_kf, dim3(1), dim3(4))(legal::constant, nullptr, out.ptr, false);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  void* const library = dlopen(HOSTGPU_ACCESS_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  int* const values = static_cast<int*>(dlsym(library, "access_module_values"));
  auto* const thread_value = reinterpret_cast<int* (*)()>(dlsym(library, "access_module_thread_value_address"));
  ASSERT_NE(values, nullptr);
  ASSERT_NE(thread_value, nullptr);
  ::testing::internal::CaptureStderr();
  hostgpu::launch_named("module_kf", module_kf, dim3(4), dim3(16))(module_places{values, thread_value}, out.ptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> back = out.to_host();
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], i);
  EXPECT_EQ(values[0] + values[1] + values[2] + values[3], 64);
  dlclose(library);
}

// Outside guarded mode nothing is judged: the kernel reads the host's memory, misaligned too, as
// the CPU lets it.
TEST(HostGpuUnguarded, CheckedAccessesAreNotJudged) {
  if (hostgpu::testing::guarded()) GTEST_SKIP() << "guarded mode judges them";
  EXPECT_FALSE(hostgpu::detail::accesses_checked);
  alignas(8) char host[16] = {};
  int* sink = nullptr;
  ASSERT_EQ(cudaMalloc(&sink, sizeof(int)), cudaSuccess);
  ::testing::internal::CaptureStderr();
  hostgpu::launch_named("probe_kf", probe_kf, dim3(2), dim3(4))(probe{op::read_int, from::given, host, 1, sink});
  hostgpu::launch_named("probe_kf", probe_kf, dim3(2), dim3(4))(probe{op::atomic_add, from::given, host, 4, sink});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(host[4], 1) << "the atomic on the host's stack";
  cudaFree(sink);
}

// A __host__ __device__ function, as hostcu prepares one: host code calls it with host memory.
void add_one(int* p) { CHECKED_WRITE(*p) = CHECKED_READ(*p) + 1; }
// And a misaligned one, which the CPU reads.
__attribute__((no_sanitize("undefined"))) int read_misaligned(char* bytes) {
  return CHECKED_READ(*reinterpret_cast<int*>(bytes + 1));
}

TEST_F(HostGpuStrict, HostCodeCallingACheckedFunctionIsNotJudged) {
  int on_stack = 1;
  std::vector<int> on_heap(1, 5);
  char bytes[8] = {};
  ::testing::internal::CaptureStderr();
  add_one(&on_stack);
  add_one(on_heap.data());
  EXPECT_EQ(read_misaligned(bytes), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(on_stack, 2);
  EXPECT_EQ(on_heap[0], 6);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Thread 0 of each block reads the first float of each shared region before writing it: what a
// block left behind must not show in the next one on the same CPU thread.
__global__ void read_before_write_kf(float* out) {
  __shared__ float plain_u[4];
  static thread_local auto& u = hostgpu::static_shared(plain_u, alignof(float), "u");
  float* const dynamic = static_cast<float*>(hostgpu::dynamic_shared_memory());
  if (threadIdx.x != 0) return;
  out[2 * blockIdx.x] = CHECKED_READ(dynamic[0]);
  out[2 * blockIdx.x + 1] = CHECKED_READ(u[0]);
  CHECKED_WRITE(dynamic[0]) = 1.0f;
  CHECKED_WRITE(u[0]) = 2.0f;
}

TEST_F(HostGpuStrict, SharedMemoryStartsEachBlockUninitialised) {
  // More blocks than CPU threads run them: some CPU thread runs several.
  const unsigned blocks = 4 * unsigned(hostgpu::pool_size()) + 4;
  device_array<float> out(2 * blocks);
  hostgpu::launch_named("read_before_write_kf", read_before_write_kf, dim3(blocks), dim3(2), 16)(out.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> back = out.to_host();
  for (unsigned i = 0; i < 2 * blocks; ++i) {
    EXPECT_TRUE(std::isnan(back[i])) << (i % 2 == 0 ? "dynamic" : "static") << " shared memory of block " << i / 2
                                     << " reads " << back[i];
    uint32_t word = 0;
    std::memcpy(&word, &back[i], sizeof word);
    EXPECT_EQ(word, 0x7FFFA5A5u) << i;
  }
}

// ---- The device heap: malloc and free in device code, as hostcu rewrites them ------------------

// Each thread allocates a block of 8 ints, writes and reads it through checked accesses (and an
// atomic), frees it and writes the sum to out[its global index]; with_barrier has the block's
// threads interleave between the writes and the reads.
__global__ void heap_per_thread_kf(int* out, bool with_barrier) {
  const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
  int* const p = static_cast<int*>(hostgpu::device_malloc(8 * sizeof(int)));
  for (int k = 0; k < 8; ++k) CHECKED_WRITE(p[k]) = i + k;
  if (with_barrier) __syncthreads();
  atomicAdd(&p[0], 1);
  int sum = 0;
  for (int k = 0; k < 8; ++k) sum += CHECKED_READ(p[k]);
  hostgpu::device_free(p);
  CHECKED_WRITE(out[i]) = sum;
}

// One kernel allocates and fills each thread's block and leaves it in blocks[its index]; later
// ones, whose blocks run on other CPU threads, read it, given it as a parameter or from there, and
// free it.
__global__ void heap_fill_kf(int** blocks) {
  const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
  int* const p = static_cast<int*>(hostgpu::device_malloc(4 * sizeof(int)));
  for (int k = 0; k < 4; ++k) CHECKED_WRITE(p[k]) = 10 * i + k;
  CHECKED_WRITE(blocks[i]) = p;
}
// A block given to a kernel as its parameter, as a host that read it back may give it.
__global__ void heap_given_kf(const int* block, int* out) {
  CHECKED_WRITE(out[threadIdx.x]) = CHECKED_READ(block[threadIdx.x]);
}
__global__ void heap_drain_kf(int** blocks, int* out) {
  const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
  int* const p = CHECKED_READ(blocks[i]);
  CHECKED_WRITE(out[i]) = CHECKED_READ(p[0]) + CHECKED_READ(p[3]);
  hostgpu::device_free(p);
}

TEST_F(HostGpuStrict, DeviceHeapBlocksAreDeviceMemoryInTheKernelAndLaterOnes) {
  constexpr unsigned kBlocks = 6, kThreads = 64, kTotal = kBlocks * kThreads;
  device_array<int> out(kTotal);
  for (bool with_barrier : {false, true}) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("heap_per_thread_kf", heap_per_thread_kf, dim3(kBlocks), dim3(kThreads))(out.ptr,
                                                                                                   with_barrier);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << with_barrier;
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << with_barrier;
    const std::vector<int> back = out.to_host();
    for (unsigned i = 0; i < kTotal; ++i) ASSERT_EQ(back[i], 8 * int(i) + 28 + 1) << with_barrier << ", thread " << i;
  }
  device_array<int*> blocks(kTotal);
  ::testing::internal::CaptureStderr();
  hostgpu::launch_named("heap_fill_kf", heap_fill_kf, dim3(kBlocks), dim3(kThreads))(blocks.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int* const last = blocks.to_host()[kTotal - 1];
  hostgpu::launch_named("heap_given_kf", heap_given_kf, dim3(1), dim3(4))(last, out.ptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> given = out.to_host();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(given[k], 10 * int(kTotal - 1) + k);
  hostgpu::launch_named("heap_drain_kf", heap_drain_kf, dim3(kBlocks), dim3(kThreads))(blocks.ptr, out.ptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> back = out.to_host();
  for (unsigned i = 0; i < kTotal; ++i) ASSERT_EQ(back[i], 20 * int(i) + 3) << "thread " << i;
}

enum class heap_misuse { read_after_free, write_after_free, free_twice, free_inside, free_device, free_stack };

// Thread (3, 0, 0) of block (1, 0, 0) allocates 16 bytes and misuses them (or frees what is no
// block); the others make no call.
__global__ void heap_misuse_kf(heap_misuse how, int* device, int* sink) {
  if (blockIdx.x != 1 || threadIdx.x != 3) return;
  int* const p = static_cast<int*>(hostgpu::device_malloc(4 * sizeof(int)));
  int on_stack = 0;
  int* volatile inside = p + 2;  // what no allocator gave, hidden from the compiler's warnings
  int* volatile stack = &on_stack;
  switch (how) {
    case heap_misuse::read_after_free:
      hostgpu::device_free(p);
      *sink = CHECKED_READ(p[1]);
      break;
    case heap_misuse::write_after_free:
      hostgpu::device_free(p);
      CHECKED_WRITE(p[0]) = 1;
      break;
    case heap_misuse::free_twice:
      hostgpu::device_free(p);
      hostgpu::device_free(p);
      break;
    case heap_misuse::free_inside:
      hostgpu::device_free(inside);
      break;
    case heap_misuse::free_device:
      hostgpu::device_free(p);
      hostgpu::device_free(device);
      break;
    case heap_misuse::free_stack:
      hostgpu::device_free(p);
      hostgpu::device_free(stack);
      break;
  }
  *sink = on_stack;
}

TEST_F(HostGpuStrict, DeviceHeapMisuseEndsTheGrid) {
  int* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  device_array<int> sink(1);
  const std::string freed_block = "a freed device heap block 0x[0-9a-f]+ of 16 bytes";
  struct misuse_case {
    const char* name;
    heap_misuse how;
    std::string line;  // after "hostgpu: kernel heap_misuse_kf made "
  };
  const misuse_case cases[] = {
      {"a read after the free", heap_misuse::read_after_free,
       "an illegal access at 0x[0-9a-f]+, offset 4 of " + freed_block},
      {"a write after the free", heap_misuse::write_after_free, "an illegal access at 0x[0-9a-f]+, " + freed_block},
      {"a second free", heap_misuse::free_twice, "an invalid free of 0x[0-9a-f]+, " + freed_block},
      {"a free inside the block", heap_misuse::free_inside,
       "an invalid free of 0x[0-9a-f]+, offset 8 of device heap block 0x[0-9a-f]+ \\(16 bytes\\)"},
      {"a free of device memory", heap_misuse::free_device,
       "an invalid free of 0x[0-9a-f]+, offset 0 of device allocation " + hex(device) + " \\(64 bytes, device 0\\)"},
      {"a free of the thread's stack", heap_misuse::free_stack, "an invalid free of 0x[0-9a-f]+, the thread's stack"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("heap_misuse_kf", heap_misuse_kf, dim3(2), dim3(4))(c.how, device, sink.ptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::MatchesRegex("hostgpu: kernel heap_misuse_kf made " + c.line +
                                             ", in thread \\(3, 0, 0\\) of block \\(1, 0, 0\\) at "
                                             ".*access_test.cpp:[0-9]+( \\(HOSTGPU_SHUFFLE=[0-9]+\\))?\n"))
        << c.name;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.name;
    hostgpu::testing::reset();
  }
  // Host code that frees what is no block has the line, and the call returns.
  int on_stack = 0;
  void* volatile stack = &on_stack;
  ::testing::internal::CaptureStderr();
  hostgpu::device_free(stack);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("hostgpu: host code made an invalid device free of 0x[0-9a-f]+, no live device "
                                      "heap block, at .*access_test.cpp:[0-9]+\n"));
  EXPECT_EQ(cudaFree(device), cudaSuccess);
}

}  // namespace
