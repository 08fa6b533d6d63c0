// The registry of device memory and the runtime's calls on it: frees, copies, pending errors,
// fault injection, the memory cap and the devices.
#include "support.hpp"

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace hostgpu_test;

// A pending error outlives later calls that succeed: the synchronize does not replace the code
// left by the failed free. Peeking returns the code and keeps it, while cudaGetLastError returns
// it and resets it to success, so the order of the last three checks matters.
TEST_F(HostGpu, ErrorsStayPendingUntilReadAndAreReadOnce) {
  EXPECT_EQ(cudaFree(reinterpret_cast<void*>(0x1000)), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostGpu, PendingErrorBelongsToTheCallingThread) {
  EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);
  // Starts as an error code, so the success checked below can only have come from the call made
  // inside the thread.
  cudaError_t other = cudaErrorInvalidValue;
  std::thread([&] { other = cudaGetLastError(); }).join();
  EXPECT_EQ(other, cudaSuccess);
  // The other thread's read neither saw nor cleared this thread's error.
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(HostGpu, FreeOfUnknownOrFreedPointerFailsAndNullIsNoOp) {
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  // Only the exact address handed out by cudaMalloc can be freed; one byte into the block is
  // refused, and the block stays live for the free that follows.
  EXPECT_EQ(cudaFree(static_cast<char*>(p) + 1), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidDevicePointer);
  int on_host = 0;
  EXPECT_EQ(cudaFree(&on_host), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  // Takes the error left pending by the refused frees, which were checked through their return
  // values alone.
  cudaGetLastError();
}

TEST_F(HostGpu, CopiesRoundTripAndOutOfBoundsCopiesChangeNothing) {
  char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 16), cudaSuccess);
  char src[32], back[32];
  // The bytes run from 1 to 32 and are never zero, so any stray write into the zeroed back buffer
  // would show.
  for (int i = 0; i < 32; ++i) src[i] = char(i + 1);
  ASSERT_EQ(cudaMemcpy(d, src, 16, cudaMemcpyHostToDevice), cudaSuccess);

  struct bad_copy {
    void* dst;
    const void* src;
    size_t bytes;
    cudaMemcpyKind kind;
  };
  // The allocation holds 16 bytes. The first five cases cross one of its ends: 8 + 9 = 17 and 15 +
  // 2 = 17 are one byte too far, and d - 1 starts one byte early. The rest name a direction that
  // does not match the pointers, a kind outside the enum, or a null source.
  const bad_copy bad[] = {
      {d, src, 17, cudaMemcpyHostToDevice},      {d + 8, src, 9, cudaMemcpyHostToDevice},
      {d - 1, src, 2, cudaMemcpyHostToDevice},   {back, d, 17, cudaMemcpyDeviceToHost},
      {back, d + 15, 2, cudaMemcpyDeviceToHost}, {back, src, 4, cudaMemcpyDeviceToHost},
      {src, d, 4, cudaMemcpyHostToDevice},       {d, src, 4, cudaMemcpyKind(7)},
      {d, nullptr, 4, cudaMemcpyHostToDevice},
  };
  std::memset(back, 0, sizeof back);
  for (const auto& b : bad) {
    EXPECT_NE(cudaMemcpy(b.dst, b.src, b.bytes, b.kind), cudaSuccess);
    // Reading the error in each round shows that this very copy set it, since the previous round
    // left none pending.
    EXPECT_NE(cudaGetLastError(), cudaSuccess);
  }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(back[i], 0);
  // The device side must be untouched too: it still holds the first 16 bytes of src after all the
  // refused copies.
  ASSERT_EQ(cudaMemcpy(back, d, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::memcmp(back, src, 16), 0);
  // The last valid byte, offset 15, can be copied by itself; it holds 15 + 1 = 16.
  EXPECT_EQ(cudaMemcpy(back, d + 15, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[0], 16);
  cudaFree(d);
}

TEST_F(HostGpu, ZeroByteAllocationSucceedsWithNoStorage) {
  // A non-null start value proves that the call itself writes null for a zero-byte request.
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
}

TEST_F(HostGpu, FaultInjectionHitsExactlyTheKthCall) {
  // Five calls are made for a k of at most 4, so at least one call follows the failing one and
  // shows that the fault fires once. With k = 2, call 1 succeeds, call 2 fails and calls 3 to 5
  // succeed.
  for (int k = 1; k <= 4; ++k) {
    hostgpu::testing::fail_nth_allocation(k);
    std::vector<void*> ptrs;
    for (int i = 1; i <= 5; ++i) {
      void* p = nullptr;
      const cudaError_t e = cudaMalloc(&p, 8);
      EXPECT_EQ(e == cudaSuccess, i != k) << "k=" << k << " i=" << i;
      if (e == cudaSuccess) ptrs.push_back(p);
    }
    for (void* p : ptrs) cudaFree(p);
    cudaGetLastError();
  }
  void* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 8), cudaSuccess);
  char h[8] = {};
  // Armed after the allocation above; the count starts here, so the second of the next three
  // copies fails.
  hostgpu::testing::fail_nth_copy(2);
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaSuccess);

  hostgpu::testing::fail_nth_call(2);  // allocations and copies counted together
  void* e = nullptr;
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaSuccess);
  // This is the second counted call, after the copy. The kind of call decides the code: an
  // injected fault gives a memory allocation error here, but an invalid value error for a copy.
  EXPECT_EQ(cudaMalloc(&e, 8), cudaErrorMemoryAllocation);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaSuccess);
  cudaFree(d);
  cudaGetLastError();
}

TEST_F(HostGpu, MemoryCapLimitsLiveBytes) {
  // The cap is set relative to what is already live, leaving room for 1000 bytes. One block of 600
  // fits, two would need 1200, and freeing the first makes room again.
  hostgpu::testing::set_memory_cap(hostgpu::testing::live_bytes() + 1000);
  void *a = nullptr, *b = nullptr;
  EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
  cudaFree(a);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaSuccess);
  cudaFree(b);
  cudaGetLastError();
}

TEST_F(HostGpu, DeviceCountHookAndSelection) {
  int dev = -1, count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
  cudaGetLastError();
  hostgpu::testing::set_device_count(2);
  EXPECT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 1);
  // A refused selection leaves the current device as it was, so the query below still gives 1.
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 1);
  cudaGetLastError();
}

TEST_F(HostGpu, PointerAttributesTellDeviceFromPinnedFromPlainHostMemory) {
  hostgpu::testing::set_device_count(2);
  // Device 1 is selected rather than 0, so a device field merely left at zero would not pass.
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  device_array<float> d(64);
  float* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 16 * sizeof(float)), cudaSuccess);
  float on_stack[4] = {};
  struct pointer_case {
    const char* name;
    const void* p;
    cudaMemoryType type;
    int device;
  };
  // Addresses inside an allocation are recognised as well as its start. Memory the runtime does
  // not know is reported as unregistered with device -2, and the query itself still succeeds.
  const pointer_case cases[] = {
      {"device, first element", d.ptr, cudaMemoryTypeDevice, 1},
      {"device, inside", d.ptr + 63, cudaMemoryTypeDevice, 1},
      {"pinned", pinned + 3, cudaMemoryTypeHost, 1},
      {"the stack", on_stack, cudaMemoryTypeUnregistered, -2},
      {"null", nullptr, cudaMemoryTypeUnregistered, -2},
  };
  for (const auto& c : cases) {
    cudaPointerAttributes a{};
    ASSERT_EQ(cudaPointerGetAttributes(&a, c.p), cudaSuccess) << c.name;
    EXPECT_EQ(a.type, c.type) << c.name;
    EXPECT_EQ(a.device, c.device) << c.name;
    // The pointers reported are the queried address, not the start of the allocation: d.ptr + 63
    // comes back as d.ptr + 63. Pinned memory has the same address on both sides, device memory
    // has no host pointer, and unregistered memory has no device pointer.
    EXPECT_EQ(a.devicePointer, c.type == cudaMemoryTypeUnregistered ? nullptr : c.p) << c.name;
    EXPECT_EQ(a.hostPointer, c.type == cudaMemoryTypeDevice ? nullptr : c.p) << c.name;
  }
  EXPECT_EQ(cudaPointerGetAttributes(nullptr, d.ptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST_F(HostGpu, RegisteredHostMemoryIsPinnedUntilUnregisteredAndStaysTheCallers) {
  std::vector<float> host(64, 1.0f);
  ASSERT_EQ(cudaHostRegister(host.data(), 64 * sizeof(float), cudaHostRegisterMapped), cudaSuccess);
  cudaPointerAttributes a{};
  ASSERT_EQ(cudaPointerGetAttributes(&a, host.data() + 10), cudaSuccess);
  EXPECT_EQ(a.type, cudaMemoryTypeHost);
  void* device = nullptr;
  EXPECT_EQ(cudaHostGetDevicePointer(&device, host.data(), 0), cudaSuccess);
  EXPECT_EQ(device, host.data());
  // Elements 8 and 9 already lie inside the registered 256 bytes, and a range may not be
  // registered twice, even in part.
  EXPECT_EQ(cudaHostRegister(host.data() + 8, 8, 0), cudaErrorInvalidValue) << "overlaps";
  EXPECT_EQ(cudaFreeHost(host.data()), cudaErrorInvalidValue) << "registered memory is the caller's";
  // This succeeds because the refused cudaFreeHost left the registration in place; the vector
  // still owns the storage.
  EXPECT_EQ(cudaHostUnregister(host.data()), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(host.data()), cudaErrorInvalidValue);
  ASSERT_EQ(cudaPointerGetAttributes(&a, host.data()), cudaSuccess);
  EXPECT_EQ(a.type, cudaMemoryTypeUnregistered);
  EXPECT_EQ(cudaHostGetDevicePointer(&device, host.data(), 0), cudaErrorInvalidValue);
  float* pinned = nullptr;
  ASSERT_EQ(cudaHostAlloc(&pinned, 16, cudaHostAllocMapped | cudaHostAllocPortable), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cudaHostAlloc(&pinned, 16, 0x100), cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST_F(HostGpu, MemoryInfoPitchedCopiesAndResetFollowTheAllocations) {
  hostgpu::testing::set_memory_cap(size_t(1) << 20);
  size_t free = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_EQ(total, size_t(1) << 20);
  // Holds only while nothing is allocated, so it must come before the pitched allocation.
  EXPECT_EQ(free, total);
  float* d = nullptr;
  size_t pitch = 0;
  // Each row needs 40 bytes and is padded to a pitch of 256, so three rows take 768 bytes of the
  // free memory.
  ASSERT_EQ(cudaMallocPitch(&d, &pitch, 10 * sizeof(float), 3), cudaSuccess);
  EXPECT_EQ(pitch, 256u);
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_EQ(free, total - 3 * 256);
  // Host rows are 12 floats wide but only 10 are copied, so the last two of each row in back must
  // keep their zeros.
  std::vector<float> rows(3 * 12), back(3 * 12, 0.0f);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = float(i);
  ASSERT_EQ(cudaMemcpy2D(d, pitch, rows.data(), 12 * sizeof(float), 10 * sizeof(float), 3, cudaMemcpyHostToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpy2D(back.data(), 12 * sizeof(float), d, pitch, 10 * sizeof(float), 3, cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 12; ++c) EXPECT_EQ(back[r * 12 + c], c < 10 ? rows[r * 12 + c] : 0.0f) << r << ", " << c;
  EXPECT_EQ(cudaMemcpy2D(d, pitch, rows.data(), 12 * sizeof(float), 10 * sizeof(float), 4, cudaMemcpyHostToDevice),
            cudaErrorInvalidValue)
      << "a fourth row lies past the allocation";
  EXPECT_EQ(cudaMemcpy2D(d, 8, rows.data(), 48, 40, 3, cudaMemcpyHostToDevice), cudaErrorInvalidValue)
      << "width > pitch";
  // A reset frees the device's allocations (as a GPU's does) and clears the sticky error.
  const size_t before = hostgpu::testing::live_allocations();
  // The two refused 2D copies left an error pending on purpose, for the reset to clear. The reset
  // also releases d, which is why no cudaFree follows and the live count drops by one.
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(hostgpu::testing::live_allocations(), before - 1);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

__constant__ float coefficients[8];
__device__ int counter;

TEST_F(HostGpu, SymbolCopiesStayInsideTheVariable) {
  const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(cudaMemcpyToSymbol(coefficients, values, sizeof values), cudaSuccess);
  EXPECT_EQ(coefficients[7], 8.0f);
  float two[2] = {};
  // Offset 24 plus 8 bytes ends exactly at the variable's 32 bytes, so this reads the last two
  // elements, 7 and 8.
  EXPECT_EQ(cudaMemcpyFromSymbol(two, coefficients, sizeof two, 6 * sizeof(float)), cudaSuccess);
  EXPECT_EQ(two[0], 7.0f);
  // The offset counts towards the limit: 4 + 32 = 36 bytes is past the end, although the size
  // alone would fit.
  EXPECT_EQ(cudaMemcpyToSymbol(coefficients, values, sizeof values, sizeof(float)), cudaErrorInvalidValue);
  // The offset of 30 is inside the variable, but 30 + 4 = 34 is not.
  EXPECT_EQ(cudaMemcpyFromSymbol(two, coefficients, 4, 8 * sizeof(float) - 2), cudaErrorInvalidValue);
  const int one = 1;
  EXPECT_EQ(cudaMemcpyToSymbol(counter, &one, sizeof one), cudaSuccess);
  void* address = nullptr;
  EXPECT_EQ(cudaGetSymbolAddress(&address, counter), cudaSuccess);
  EXPECT_EQ(*static_cast<int*>(address), 1);
  cudaGetLastError();
}

TEST_F(HostGpu, DeviceOfAnAllocationIsTheDeviceReported) {
  hostgpu::testing::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  // The selection has to come first, while two devices exist, because selecting device 1 fails
  // when there is only one. The new allocation must then be recorded under the device that
  // cudaGetDevice reports, 0, and not under the earlier selection.
  hostgpu::testing::set_device_count(1);  // device 1 is gone: the thread works on device 0
  int dev = -1;
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 0);
  device_array<int> d(4);
  EXPECT_EQ(hostgpu::testing::device_of(d.ptr), 0);
}

}  // namespace
