// What guarded mode's race and initialisation checks cost a checked kernel: a grid whose every
// thread loads and stores its word of dynamic shared memory and its element of a device buffer,
// each access passing through the hooks a checked access calls (the shadow of shared memory, the
// buffer's bitmap of written bytes), against the same kernel without them (x_unchecked). Both run
// in guarded mode, on one CPU thread; ns_per_access is the checked kernel's time per access.
#include "bench_support.hpp"
#include "hazards.hpp"
#include "hostgpu/hostgpu.hpp"

namespace {

using hostgpu::detail::access_kind;

constexpr unsigned kBlocks = 64, kThreads = 256, kRounds = 256;
constexpr size_t kElements = size_t(kBlocks) * kThreads, kBytes = kElements * sizeof(int);
// The buffer is a little longer than the kernel's elements and its tail is never written, so that
// its bitmap is looked at on every access (a buffer written throughout skips it).
constexpr size_t kAllocated = kBytes + 64;
constexpr double kAccesses = 4.0 * kBlocks * kThreads * kRounds;

template <bool Checked>
void shared_note(int* s, size_t bytes, volatile int& x, access_kind kind) {
  if constexpr (Checked)
    hostgpu::detail::note_shared_access(s, bytes, nullptr, reinterpret_cast<uintptr_t>(&x), sizeof(int), kind, __FILE__,
                                        __LINE__);
}
template <bool Checked>
void device_note(int* d, volatile int& x, access_kind kind) {
  if constexpr (Checked)
    hostgpu::detail::note_device_access(reinterpret_cast<uintptr_t>(d), kAllocated, reinterpret_cast<uintptr_t>(&x),
                                        sizeof(int), kind, __FILE__, __LINE__);
}

template <bool Checked>
__global__ void sweep_kf(int* d) {
  hostgpu::checked_kernel();  // both: an unchecked grid would mark the buffer written throughout
  int* const s = static_cast<int*>(hostgpu::dynamic_shared_memory());
  volatile int& mine = s[threadIdx.x];
  volatile int& element = d[blockIdx.x * blockDim.x + threadIdx.x];
  shared_note<Checked>(s, kThreads * sizeof(int), mine, access_kind::write);
  mine = int(threadIdx.x);
  int sum = 0;
  for (unsigned r = 0; r < kRounds; ++r) {
    shared_note<Checked>(s, kThreads * sizeof(int), mine, access_kind::read);
    sum += mine;
    shared_note<Checked>(s, kThreads * sizeof(int), mine, access_kind::write);
    mine = sum;
    device_note<Checked>(d, element, access_kind::read);
    sum += element;
    device_note<Checked>(d, element, access_kind::write);
    element = sum;
  }
}

int* buffer = nullptr;

template <bool Checked>
void launch_sweep() {
  hostgpu::launch_named(Checked ? "sweep<checked>" : "sweep", sweep_kf<Checked>, dim3(kBlocks), dim3(kThreads),
                        kThreads * sizeof(int))(buffer);
  cudaDeviceSynchronize();
}

void BM_checked_accesses(benchmark::State& state) {
  cudaMalloc(&buffer, kAllocated);
  cudaMemset(buffer, 0, kBytes);
  launch_sweep<true>();  // the shadows and the pool, made once
  const double seconds = vvbench::run_with_baseline(state, launch_sweep<true>, launch_sweep<false>, "x_unchecked");
  state.counters["ns_per_access"] = seconds * 1e9 / kAccesses;
  cudaFree(buffer);
}

}  // namespace

BENCHMARK(BM_checked_accesses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

int main(int argc, char** argv) {
  if (!vvbench::in_guarded_mode(argv)) return 1;
  vvbench::keep_to_one_cpu();
  return vvbench::run_benchmarks(argc, argv);
}
