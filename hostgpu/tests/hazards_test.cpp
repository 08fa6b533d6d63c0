// Guarded mode's race check on shared memory and its initialisation check of shared and device
// memory. The kernels call the hooks themselves, where a prepared source's checked accesses would,
// and say that they are checked as a prepared kernel's first statement does.
#include "hazards.hpp"

#include <cooperative_groups.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

namespace cg = cooperative_groups;
using hostgpu::detail::access_kind;
using namespace hostgpu_test;

// ---- Accesses as check_access passes them on ---------------------------------------------------------

struct region {
  // Start of the region the access lies in. The hook gets it apart from the accessed address, and
  // a report's offset counts from here: word 5 of an int region is at offset 20.
  void* base;
  size_t bytes;
  // A non-null name shows up in the report as "shared variable wide", and null as "dynamic shared
  // memory".
  const char* name;  // null: dynamic shared memory
};

// The default argument __builtin_LINE() is evaluated at the call, so a report names the kernel's
// line and not this helper's. An explicit constant inside the body would lose that. The other
// access helpers take their line the same way.
template <class T>
T shared_read(const region& r, T& x, int line = __builtin_LINE()) {
  hostgpu::detail::note_shared_access(r.base, r.bytes, r.name, reinterpret_cast<uintptr_t>(&x), sizeof(T),
                                      access_kind::read, __FILE__, line);
  // The volatile load stays in the program even where a kernel drops the result, as most of the
  // kernels below do.
  return *static_cast<volatile T*>(&x);
}
// The access is noted before the store is made, with its size taken from T. A caller picks the
// bytes covered through the type: an int reference into a long long notes 4 bytes, not 8.
template <class T>
void shared_write(const region& r, T& x, T value, int line = __builtin_LINE()) {
  hostgpu::detail::note_shared_access(r.base, r.bytes, r.name, reinterpret_cast<uintptr_t>(&x), sizeof(T),
                                      access_kind::write, __FILE__, line);
  *static_cast<volatile T*>(&x) = value;
}
// s[i] += value, as one access that reads and writes.
template <class T>
void shared_update(const region& r, T& x, T value, int line = __builtin_LINE()) {
  // One note stands for both halves of the update. Passing a read and then a write instead would
  // test two accesses, not the combined kind.
  hostgpu::detail::note_shared_access(r.base, r.bytes, r.name, reinterpret_cast<uintptr_t>(&x), sizeof(T),
                                      access_kind::update, __FILE__, line);
  *static_cast<volatile T*>(&x) = x + value;
}

// An access hostcu cannot tell a read from a write: neither, for these checks.
template <class T>
void shared_touch(const region& r, T& x, int line = __builtin_LINE()) {
  // Nothing is loaded or stored here. Only the address and size reach the hook, so a kernel can
  // touch an unwritten word without reading it.
  hostgpu::detail::note_shared_access(r.base, r.bytes, r.name, reinterpret_cast<uintptr_t>(&x), sizeof(T),
                                      access_kind::touch, __FILE__, line);
}

// Device accesses carry no name: the base address and the size in bytes describe the allocation,
// and x must lie within it. The reading kernels pass the start of the buffer, so offsets count
// from there.
template <class T>
T device_read(const T* base, size_t bytes, const T& x, int line = __builtin_LINE()) {
  hostgpu::detail::note_device_access(reinterpret_cast<uintptr_t>(base), bytes, reinterpret_cast<uintptr_t>(&x),
                                      sizeof(T), access_kind::read, __FILE__, line);
  return *static_cast<const volatile T*>(&x);
}
// Notes the write first and then stores, as shared_write does. The note is what marks the bytes as
// written for later checked reads, so a plain store in a checked kernel would not be a substitute
// for this helper.
template <class T>
void device_write(T* base, size_t bytes, T& x, T value, int line = __builtin_LINE()) {
  hostgpu::detail::note_device_access(reinterpret_cast<uintptr_t>(base), bytes, reinterpret_cast<uintptr_t>(&x),
                                      sizeof(T), access_kind::write, __FILE__, line);
  *static_cast<volatile T*>(&x) = value;
}

// ---- Shared memory: 64 threads, 64 ints of dynamic shared memory, a static variable tile -------------

constexpr unsigned kThreads = 64;
// 64 * 4 = 256 bytes, which is the size the expected lines below quote as "the 256 bytes of
// dynamic shared memory".
constexpr size_t kShared = kThreads * sizeof(int);

// Call this inside a kernel launched with at least kShared bytes of dynamic shared memory; the
// size is stated here, not asked of the launch.
region dynamic_region() { return region{hostgpu::dynamic_shared_memory(), kShared, nullptr}; }
int* ints(const region& r) { return static_cast<int*>(r.base); }

// Every thread writes its own word, then a barrier: every word is written and ordered.
void fill_own(const region& r) {
  // Each thread has a word of its own, so these writes cannot race with one another. The index is
  // threadIdx.x alone, so this suits blocks that are one-dimensional and no wider than the region.
  shared_write(r, ints(r)[threadIdx.x], int(threadIdx.x));
  // Without this barrier the writes above would race with the accesses a kernel makes next, and
  // its expected report would no longer come from the pair under test alone.
  __syncthreads();
}

// Threads 3 and 40 are in different warps (3 / 32 = 0, 40 / 32 = 1), so only a barrier of the
// whole block, or a tile holding both, could order them. They meet on word 5, at offset 20.
__global__ void write_read_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  if (threadIdx.x == 40) shared_read(d, ints(d)[5]);
}

__global__ void write_write_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3 || threadIdx.x == 40) shared_write(d, ints(d)[5], int(threadIdx.x));
}

// The mirror of write_read_kf: the lower thread reads and the higher one writes. The check has to
// remember a read against a later write, and not only a write against a later read.
__global__ void read_write_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_read(d, ints(d)[5]);
  if (threadIdx.x == 40) shared_write(d, ints(d)[5], 1);
}

// The same pair as in write_read_kf. The second barrier is the only difference, and it turns one
// expected report into none.
__global__ void barrier_between_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  __syncthreads();
  if (threadIdx.x == 40) shared_read(d, ints(d)[5]);
}

// The other barriers: a vote's, a thread block's sync, a tile's wider than a warp and one's within it.
__global__ void other_barriers_between_kf() {
  // Each conflicting pair here is separated by exactly one kind of sync, so if one kind were not
  // taken as ordering, this kernel would report a race.
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  __syncthreads_or(threadIdx.x == 0);
  if (threadIdx.x == 40) shared_write(d, ints(d)[5], 2);
  cg::this_thread_block().sync();
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 3);
  cg::tiled_partition<64>(cg::this_thread_block()).sync();  // the block's: it has 64 threads
  if (threadIdx.x == 40) shared_read(d, ints(d)[5]);
  // Word 6 and not word 5: thread 40 has just read word 5, and the narrower sync below does not
  // reach thread 40, so a write to word 5 here would race with that read.
  if (threadIdx.x == 1) shared_write(d, ints(d)[6], 4);
  // Tiles of 16 put threads 0 to 15 together, so this orders threads 1 and 2 but says nothing
  // about threads of other tiles.
  cg::tiled_partition<16>(cg::this_thread_block()).sync();
  if (threadIdx.x == 2) shared_read(d, ints(d)[6]);
}

// Threads 3 and 4 are lanes of one warp, so __syncwarp is enough and no block barrier is needed.
__global__ void syncwarp_between_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  __syncwarp();
  if (threadIdx.x == 4) shared_read(d, ints(d)[5]);
}

// As syncwarp_between_kf without its sync. For two lanes of one warp the report says "no barrier
// or warp sync between", since either would have ordered them.
__global__ void same_warp_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  if (threadIdx.x == 4) shared_read(d, ints(d)[5]);
}

// Each half of each warp syncs on its own: lane 3 and lane `reader` met only if it is in lane 3's half.
void half_warp_sync_between(unsigned reader) {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  // Each lane passes the mask of its own half, as __syncwarp requires the calling lane to be in
  // its mask. Lanes 0 to 15 sync among themselves and lanes 16 to 31 among themselves, with
  // nothing between the halves.
  __syncwarp(threadIdx.x % 32 < 16 ? 0x0000FFFFu : 0xFFFF0000u);
  if (threadIdx.x == reader) shared_read(d, ints(d)[5]);
}
// Lane 4 shares lanes 0 to 15 with lane 3, so no report is expected. Lane 20, in the next kernel,
// is in the other half, and its read is a race.
__global__ void half_warp_sync_kf() { half_warp_sync_between(4); }
__global__ void other_half_warp_sync_kf() { half_warp_sync_between(20); }
__global__ void other_tile_sync_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  // The tile form of the case above: thread 3 is in tile 0 (threads 0 to 15) and thread 20 in tile
  // 1 (16 to 31), so the same warp is no help and a race is expected.
  cg::tiled_partition<16>(cg::this_thread_block()).sync();
  if (threadIdx.x == 20) shared_read(d, ints(d)[5]);
}

// Lanes of different warps: one warp's __syncwarp orders nothing of the other's.
__global__ void syncwarp_across_warps_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  __syncwarp();
  if (threadIdx.x == 40) shared_read(d, ints(d)[5]);
}

__global__ void atomics_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  // All threads of the block update words 0 and 1 with no barrier among them. Atomics do not race
  // with one another, so nothing is reported.
  atomicAdd(&ints(d)[0], 1);
  atomicMax(&ints(d)[1], int(threadIdx.x));
  // The read below is a plain access and needs this barrier. Atomic against plain without one is a
  // race, as atomic_and_plain_kf shows.
  __syncthreads();
  if (threadIdx.x == 1) shared_read(d, ints(d)[0]);
}

__global__ void atomic_and_plain_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  // The atomic is called without a region or a line, so its side of the expected report reads
  // "with an atomic" where a plain access has its file and line.
  if (threadIdx.x == 3) atomicAdd(&ints(d)[5], 1);
  if (threadIdx.x == 40) shared_write(d, ints(d)[5], 7);
}

// Every thread races on a word of each region: one line for each.
__global__ void many_races_kf() {
  hostgpu::checked_kernel();
  __shared__ int tile_plain[kThreads];
  // The kernel works through the reference that static_shared returns, not through tile_plain, and
  // hands it the name that the report shows.
  int(&tile)[kThreads] = hostgpu::static_shared(tile_plain, alignof(int), "tile");
  const region d = dynamic_region(), t{tile, sizeof tile, "tile"};
  fill_own(d);
  fill_own(t);
  // 64 threads write one word in each of 3 blocks, and the kernel is launched twice, yet the test
  // expects 2 reports: one for dynamic shared memory and one for tile.
  shared_write(d, ints(d)[0], int(threadIdx.x));
  shared_write(t, tile[0], int(threadIdx.x));
  // Many threads read word 1, but its last write was before fill_own's barrier, and reads do not
  // conflict with reads.
  shared_read(t, tile[1]);
}

// The volatile tree reduction's last steps without __syncwarp: lane t reads what lane t + s wrote
// in the step before.
__global__ void warp_synchronous_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  fill_own(d);
  const unsigned t = threadIdx.x;
  // At s = 32 lane t reads word t + 32, written before the barrier, which is fine. At s = 16 lane
  // 0 reads word 16, which lane 16 updated one step earlier with no sync between, and that is the
  // race. The highest index is 31 + 32 = 63, the last word.
  if (t < 32)
    for (unsigned s = 32; s > 0; s /= 2) shared_update(d, ints(d)[t], shared_read(d, ints(d)[t + s]));
}

__global__ void read_unwritten_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  // Word 2 starts at offset 2 * 4 = 8. fill_own is left out on purpose of the case: nothing has
  // written the word when it is read.
  if (threadIdx.x == 2) shared_read(d, ints(d)[2]);
}

__global__ void read_half_written_kf() {
  hostgpu::checked_kernel();
  __shared__ long long wide_plain[2];
  long long(&wide)[2] = hostgpu::static_shared(wide_plain, alignof(long long), "wide");
  const region w{wide, sizeof wide, "wide"};
  // Index 2 as an int is bytes 8 to 11, the first half of wide[1], which spans bytes 8 to 15. The
  // 8-byte read below therefore meets its first unwritten byte at 12, the offset the test expects.
  if (threadIdx.x == 0) shared_write(w, reinterpret_cast<int*>(wide)[2], 1);
  // Orders the write and the read, so that the missing bytes are the only thing left to report.
  __syncthreads();
  if (threadIdx.x == 1) shared_read(w, wide[1]);
}

__global__ void read_written_across_barrier_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  // The writer is thread 5 and the reader thread 2: a write by another thread of the block counts
  // as initialising the word.
  if (threadIdx.x == 5) shared_write(d, ints(d)[2], 1);
  __syncthreads();
  if (threadIdx.x == 2) shared_read(d, ints(d)[2]);
}

__global__ void touches_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  // The word has no write yet, so a touch counted as a read would be reported as uninitialised.
  if (threadIdx.x == 2) shared_touch(d, ints(d)[2]);  // unwritten
  fill_own(d);
  // Two threads touch the word and thread 41 reads it with no barrier between. If a touch counted
  // as a write, this would be a race.
  if (threadIdx.x == 3 || threadIdx.x == 40) shared_touch(d, ints(d)[5]);
  if (threadIdx.x == 41) shared_read(d, ints(d)[5]);
}

// A kernel that never says it is checked may have written shared memory unseen.
__global__ void unchecked_read_kf() {
  // The body of read_unwritten_kf without the call to checked_kernel, which alone changes the
  // expected count from 1 to 0.
  const region d = dynamic_region();
  if (threadIdx.x == 2) shared_read(d, ints(d)[2]);
}

// What the block ran before is no write of this block's.
__global__ void written_by_an_earlier_block_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  // Only block 0 writes the word, and only block 1 reads it. The test expects a report for block
  // (1, 0, 0), so what is known as written must be started afresh for each block.
  if (blockIdx.x == 0 && threadIdx.x == 0) shared_write(d, ints(d)[2], 1);
  if (blockIdx.x == 1 && threadIdx.x == 0) shared_read(d, ints(d)[2]);
}

// One launch set-up and its outcome. The kernel name is the one given to launch_named, and the
// reports field is the total over both launches, not per launch.
struct shared_case {
  const char* kernel;
  void (*body)();
  unsigned blocks;
  size_t reports;
  std::string line;  // what each line says, a regular expression; empty: nothing is said
};

// The path before the file name and the line number are left open, so moving the sources or
// editing the kernels does not break the expected lines.
const std::string kAt = "at [^ ]*hazards_test.cpp:[0-9]+";
const std::string kAddress = "at 0x[0-9a-f]+, offset ";

class HostGpuHazards : public HostGpuStrict {
 protected:
  void SetUp() override {
    HostGpuStrict::SetUp();
    // Empties the count, so that reports from an earlier test in this process are not added to
    // this one's.
    if (!IsSkipped()) hostgpu::testing::take_hazard_reports();
  }
  void TearDown() override {
    // The tests below set their own seeds. Putting the saved one back keeps the order of threads
    // in later tests as it was.
    hostgpu::testing::set_shuffle_seed(seed_);
    HostGpuStrict::TearDown();
  }
  // Initialised when the fixture is constructed, before a test body can change the seed.
  uint64_t seed_ = hostgpu::testing::shuffle_seed();
};

// A report made under a non-zero seed ends with that seed: 977 gives " (HOSTGPU_SHUFFLE=977)", and
// 0 adds nothing. The parentheses are escaped because the result becomes part of a regular
// expression.
std::string suffix(uint64_t seed) { return seed == 0 ? "" : " \\(HOSTGPU_SHUFFLE=" + std::to_string(seed) + "\\)"; }

TEST_F(HostGpuHazards, SharedMemoryRacesAndUninitialisedReadsAreReportedOncePerKernelAndVariable) {
  // Offset 20 is word 5. Either thread may be named first, because a shuffled order can let thread
  // 40 reach the word before thread 3, so the patterns accept both orders.
  const std::string race = "race on dynamic shared memory " + kAddress + "20: thread \\((3|40), 0, 0\\) ";
  const std::string uninit = " read uninitialised memory " + kAddress;
  const shared_case cases[] = {
      {"write_read", write_read_kf, 1, 1,
       "write_read: " + race + "(wrote|read) it " + kAt + ", thread \\((40|3), 0, 0\\) (read|wrote) it " + kAt +
           ", no barrier between, in block \\(0, 0, 0\\)"},
      {"write_write", write_write_kf, 1, 1,
       "write_write: " + race + "wrote it " + kAt + ", thread \\((40|3), 0, 0\\) wrote it "},
      {"read_write", read_write_kf, 1, 1, "read_write: " + race + "(read|wrote) it " + kAt},
      {"barrier_between", barrier_between_kf, 1, 0, ""},
      {"syncwarp_between", syncwarp_between_kf, 1, 0, ""},
      {"other_barriers_between", other_barriers_between_kf, 1, 0, ""},
      {"same_warp", same_warp_kf, 1, 1,
       "same_warp: race on dynamic shared memory " + kAddress +
           "20: thread \\((3|4), 0, 0\\) (wrote|read) it .*, no barrier or warp sync between, in block"},
      {"syncwarp_across_warps", syncwarp_across_warps_kf, 1, 1, "syncwarp_across_warps: " + race},
      {"half_warp_sync", half_warp_sync_kf, 1, 0, ""},
      {"other_half_warp_sync", other_half_warp_sync_kf, 1, 1,
       "other_half_warp_sync: race on dynamic shared memory " + kAddress +
           "20: thread \\((3|20), 0, 0\\) .*, no barrier or warp sync between"},
      {"other_tile_sync", other_tile_sync_kf, 1, 1, "other_tile_sync: race on .*, no barrier or warp sync between"},
      {"atomics", atomics_kf, 2, 0, ""},
      {"atomic_and_plain", atomic_and_plain_kf, 1, 1,
       "atomic_and_plain: " + race + "wrote it (with an atomic|" + kAt + "), thread \\((40|3), 0, 0\\) wrote it"},
      {"many_races", many_races_kf, 3, 2, "many_races: race on (dynamic shared memory|shared variable tile) "},
      {"warp_synchronous", warp_synchronous_kf, 1, 1,
       "warp_synchronous: race on dynamic shared memory .*no barrier or warp sync between"},
      {"read_unwritten", read_unwritten_kf, 1, 1,
       "read_unwritten" + uninit +
           "8 of the 256 bytes of dynamic shared memory, in thread \\(2, 0, 0\\) of block \\(0, 0, 0\\) " + kAt},
      {"read_half_written", read_half_written_kf, 1, 1,
       "read_half_written" + uninit + "12 of the 16 bytes of shared variable wide, in thread \\(1, 0, 0\\)"},
      {"read_written_across_barrier", read_written_across_barrier_kf, 1, 0, ""},
      {"unchecked_read", unchecked_read_kf, 1, 0, ""},
      {"touches", touches_kf, 1, 0, ""},
      {"written_by_an_earlier_block", written_by_an_earlier_block_kf, 2, 1,
       "written_by_an_earlier_block" + uninit +
           "8 of the 256 bytes of dynamic shared memory, in thread \\(0, 0, 0\\) "
           "of block \\(1, 0, 0\\)"},
  };
  // The cases run once with seed 0 and once shuffled: whether a hazard is found must not depend on
  // which thread happens to go first.
  for (const uint64_t seed : {uint64_t(0), uint64_t(977)}) {
    hostgpu::testing::set_shuffle_seed(seed);
    for (const shared_case& c : cases) {
      SCOPED_TRACE(std::string(c.kernel) + ", seed " + std::to_string(seed));
      ::testing::internal::CaptureStderr();
      // Twice: the second launch of a kernel reports nothing new.
      for (int launch = 0; launch < 2; ++launch)
        hostgpu::launch_named(c.kernel, c.body, dim3(c.blocks), dim3(kThreads), kShared)();
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "a report is no error";
      // Taking the reports also clears the count for the next case. It must be the count itself
      // that is checked, since the pattern below accepts any number of matching lines.
      EXPECT_EQ(hostgpu::testing::take_hazard_reports(), c.reports) << err;
      if (c.line.empty()) {
        EXPECT_EQ(err, "");
      } else {
        // The pattern has to match the whole output, so a stray line fails the test. The closing +
        // allows several lines, which many_races needs for its two variables.
        EXPECT_THAT(err, ::testing::MatchesRegex("(hostgpu: kernel " + c.line + ".*" + suffix(seed) + "\n)+"));
      }
    }
  }
}

// A tile of 64 of a block of 128: its sync orders its threads' accesses.
__global__ void wide_tile_kf(bool sync) {
  hostgpu::checked_kernel();
  // Built by hand because dynamic_region covers 256 bytes, while 128 threads with an int each need
  // 512.
  const region d{hostgpu::dynamic_shared_memory(), 2 * kShared, nullptr};
  shared_write(d, ints(d)[threadIdx.x], 0);
  __syncthreads();
  if (threadIdx.x == 3) shared_write(d, ints(d)[5], 1);
  // The tiles are threads 0 to 63 and 64 to 127, so this is not a barrier of the block, but
  // threads 3 and 40 are both in the first tile.
  if (sync) cg::tiled_partition<64>(cg::this_thread_block()).sync();
  if (threadIdx.x == 40) shared_read(d, ints(d)[5]);
}

TEST_F(HostGpuHazards, AWideTilesSyncOrdersItsThreads) {
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync);
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("wide_tile", wide_tile_kf, dim3(1), dim3(2 * kThreads), 2 * kShared)(sync);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Without the sync the same pair is unordered and gives one report, which shows that the
    // silence of the other run is due to the sync.
    EXPECT_EQ(hostgpu::testing::take_hazard_reports(), sync ? 0u : 1u) << err;
  }
}

// Threads are named by their three indices.
__global__ void two_dimensional_kf() {
  hostgpu::checked_kernel();
  const region d = dynamic_region();
  // Flattens the index in a block of 16 by 4: thread (8, 2) gives 2 * 16 + 8 = 40, and thread (3,
  // 0) gives 3. It is the pair from the kernels above, now in two dimensions.
  const unsigned t = threadIdx.y * blockDim.x + threadIdx.x;
  shared_write(d, ints(d)[t], 0);
  __syncthreads();
  if (threadIdx.x == 3 && threadIdx.y == 0) shared_write(d, ints(d)[5], 1);
  if (threadIdx.x == 8 && threadIdx.y == 2) shared_read(d, ints(d)[5]);
}

// Two blocks along y have the same race, but one report is expected for the kernel and variable.
// Either block may be the one it names, hence [01] in the pattern.
TEST_F(HostGpuHazards, AReportNamesThreadsAndBlocksByTheirIndices) {
  hostgpu::testing::set_shuffle_seed(0);  // the writer first
  ::testing::internal::CaptureStderr();
  hostgpu::launch_named("two_dimensional", two_dimensional_kf, dim3(1, 2, 1), dim3(16, 4), kShared)();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr(": thread (3, 0, 0) wrote it "));
  EXPECT_THAT(err, ::testing::HasSubstr(", thread (8, 2, 0) read it "));
  EXPECT_THAT(err, ::testing::MatchesRegex(".*no barrier between, in block \\(0, [01], 0\\).*"));
  EXPECT_EQ(hostgpu::testing::take_hazard_reports(), 1u);
}

// ---- Device memory: 16 ints, read at offset 8 by thread 2 ----------------------------------------------

constexpr size_t kInts = 16, kBytes = kInts * sizeof(int);

__global__ void device_read_kf(const int* d, int* sink) {
  hostgpu::checked_kernel();
  // The read covers bytes 8 to 11 of the 64. One thread reads, and the value goes to a separate
  // allocation, so that d stays as the case prepared it.
  if (threadIdx.x == 2) sink[0] = device_read(d, kBytes, d[2]);
}
__global__ void device_write_kf(int* d, unsigned first, unsigned count) {
  hostgpu::checked_kernel();
  // Threads first up to but not including first + count write their own ints: 2 and 1 write only
  // d[2], while 0 and 2 write d[0] and d[1] and leave the word that is read alone.
  if (threadIdx.x >= first && threadIdx.x < first + count) device_write(d, kBytes, d[threadIdx.x], 1);
}
__global__ void device_atomic_kf(int* d, bool exchange) {
  hostgpu::checked_kernel();
  if (threadIdx.x != 2) return;
  if (exchange) {
    // An exchange replaces the word without using the old value, so it initialises it. The add
    // below needs the old value and so counts as a read of it too.
    atomicExch(&d[2], 5);
  } else {
    atomicAdd(&d[2], 5);
  }
}
// Its launch has one thread, which writes only d[0], yet the later read of d[2] is expected to
// pass: after a kernel that is not checked, the buffer has to be taken as possibly written.
__global__ void unchecked_write_kf(int* d) { d[threadIdx.x] = 1; }

struct device_case {
  const char* what;
  // Brings the buffer into the state under test, before the reading kernel is launched.
  void (*prepare)(int* d);
  bool reported;
};

TEST_F(HostGpuHazards, DeviceReadsOfBytesNeverWrittenAreReported) {
  // What counts is whether bytes 8 to 11 are written. Setting 8 bytes leaves all four missing, so
  // the report is at offset 8; setting 9 leaves three, so it is at offset 9. Setting by rows
  // writes 12 bytes of each 16, and the first row already covers the word.
  const device_case cases[] = {
      {"never written", [](int*) {}, true},
      {"copied into",
       [](int* d) {
         const std::vector<int> v(kInts, 3);
         cudaMemcpy(d, v.data(), kBytes, cudaMemcpyHostToDevice);
       },
       false},
      {"copied into its read word only",
       [](int* d) {
         const int v = 3;
         cudaMemcpy(d + 2, &v, sizeof v, cudaMemcpyHostToDevice);
       },
       false},
      {"copied into from another allocation",
       [](int* d) {
         int* other = nullptr;
         cudaMalloc(&other, kBytes);
         // The source is set before the copy, so the bytes that arrive in d are initialised ones.
         cudaMemset(other, 0, kBytes);
         cudaMemcpy(d, other, kBytes, cudaMemcpyDeviceToDevice);
         cudaFree(other);
       },
       false},
      {"set", [](int* d) { cudaMemset(d, 0, kBytes); }, false},
      {"set in its first 8 bytes only", [](int* d) { cudaMemset(d, 0, 8); }, true},
      {"set in its first 9 bytes only", [](int* d) { cudaMemset(d, 0, 9); }, true},
      {"set by rows", [](int* d) { cudaMemset2D(d, 16, 0, 12, 4); }, false},
      {"written by an unchecked kernel", [](int* d) { hostgpu::launch(unchecked_write_kf, dim3(1), dim3(1))(d); },
       false},
      {"written there by a checked kernel",
       [](int* d) { hostgpu::launch(device_write_kf, dim3(1), dim3(kInts))(d, 2u, 1u); }, false},
      {"written elsewhere by a checked kernel",
       [](int* d) { hostgpu::launch(device_write_kf, dim3(1), dim3(kInts))(d, 0u, 2u); }, true},
      {"exchanged by an atomic", [](int* d) { hostgpu::launch(device_atomic_kf, dim3(1), dim3(4))(d, true); }, false},
  };
  for (const uint64_t seed : {uint64_t(0), uint64_t(31)}) {
    hostgpu::testing::set_shuffle_seed(seed);
    for (const device_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      int *d = nullptr, *sink = nullptr;
      // Each case gets new allocations, so what an earlier case wrote is not meant to count for
      // this one.
      ASSERT_EQ(cudaMalloc(&d, kBytes), cudaSuccess);
      ASSERT_EQ(cudaMalloc(&sink, sizeof(int)), cudaSuccess);
      // Runs before the capture starts, so what it prints is not compared. A report it caused
      // would still be in the count taken below.
      c.prepare(d);
      ::testing::internal::CaptureStderr();
      for (int launch = 0; launch < 2; ++launch)
        hostgpu::launch_named("device_read", device_read_kf, dim3(1), dim3(4))(d, sink);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      // The kernel runs twice and one report is expected, as for shared memory. The pattern below
      // has no repetition, so a second line would fail it as well.
      EXPECT_EQ(hostgpu::testing::take_hazard_reports(), c.reported ? 1u : 0u) << err;
      if (c.reported) {
        char base[32];
        // Formats the address the way the expected line shows it, which ties the report to this
        // allocation and not to sink.
        std::snprintf(base, sizeof base, "%p", static_cast<void*>(d));
        EXPECT_THAT(err,
                    ::testing::MatchesRegex("hostgpu: kernel device_read read uninitialised memory at 0x[0-9a-f]+, "
                                            "offset (8|9) of device allocation " +
                                            std::string(base) +
                                            " \\(64 bytes, device 0\\), in thread \\(2, 0, 0\\) of block "
                                            "\\(0, 0, 0\\) " +
                                            kAt + suffix(seed) + "\n"));
      } else {
        EXPECT_EQ(err, "");
      }
      cudaFree(sink);
      cudaFree(d);
    }
  }
}

// Blocks on every CPU thread at once write the buffer, a second grid reads it all back.
__global__ void write_all_kf(int* d, size_t bytes, unsigned skipped) {
  hostgpu::checked_kernel();
  // Numbers the threads of the whole grid, so each int has one writer: 64 blocks of 64 threads
  // give 0 to 4095.
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i != skipped) device_write(d, bytes, d[i], int(i));
}
__global__ void read_all_kf(const int* d, size_t bytes, int* sink) {
  hostgpu::checked_kernel();
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  // The values written are indices and never negative, so a fully written buffer leaves sink
  // alone. The comparison only puts the loaded value to use.
  if (device_read(d, bytes, d[i]) < 0) sink[0] = 1;
}

TEST_F(HostGpuHazards, WhatAGridWroteOnManyCpuThreadsIsWrittenForTheNext) {
  constexpr unsigned kBlocks = 64, kEach = 64;
  constexpr size_t bytes = kBlocks * kEach * sizeof(int);
  // ~0u is beyond the highest index, 4095, so nothing is skipped. With 1000 one int stays
  // unwritten, and 1000 = 15 * 64 + 40 makes its reader thread 40 of block 15, at offset 1000 * 4
  // = 4000.
  for (const unsigned skipped : {~0u, 1000u}) {
    SCOPED_TRACE(skipped);
    int *d = nullptr, *sink = nullptr;
    ASSERT_EQ(cudaMalloc(&d, bytes), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&sink, sizeof(int)), cudaSuccess);
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("write_all", write_all_kf, dim3(kBlocks), dim3(kEach))(d, bytes, skipped);
    // Must follow write_all: it checks that writes noted by many blocks are all known by the time
    // of the next launch, with not one lost or added.
    hostgpu::launch_named("read_all", read_all_kf, dim3(kBlocks), dim3(kEach))(d, bytes, sink);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (skipped == ~0u) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(hostgpu::testing::take_hazard_reports(), 0u);
    } else {
      EXPECT_THAT(err, ::testing::HasSubstr("offset 4000 of device allocation"));
      EXPECT_THAT(err, ::testing::HasSubstr("in thread (40, 0, 0) of block (15, 0, 0)"));
      EXPECT_EQ(hostgpu::testing::take_hazard_reports(), 1u);
    }
    cudaFree(sink);
    cudaFree(d);
  }
}

TEST_F(HostGpuHazards, AnAtomicReadsWhatItUpdates) {
  int *d = nullptr, *sink = nullptr;
  ASSERT_EQ(cudaMalloc(&d, kBytes), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&sink, sizeof(int)), cudaSuccess);
  ::testing::internal::CaptureStderr();
  // The add reads a word that was never written, which gives the one report. It also writes the
  // word, so the read launched next adds none.
  hostgpu::launch_named("device_atomic", device_atomic_kf, dim3(1), dim3(4))(d, false);
  hostgpu::launch_named("device_read", device_read_kf, dim3(1), dim3(4))(d, sink);  // written by the atomic
  EXPECT_THAT(
      ::testing::internal::GetCapturedStderr(),
      ::testing::MatchesRegex("hostgpu: kernel device_atomic read uninitialised memory at 0x[0-9a-f]+, offset 8 "
                              "of device allocation .* in thread \\(2, 0, 0\\) of block \\(0, 0, 0\\) at "
                              ".*hazards_test.cpp:[0-9]+.*\n"));
  EXPECT_EQ(hostgpu::testing::take_hazard_reports(), 1u);
  cudaFree(sink);
  cudaFree(d);
}

// ---- At exit: a process that had a report fails --------------------------------------------------------

TEST_F(HostGpuHazards, AProcessWithReportsFailsAtExitAfterALineCountingThem) {
  // This style runs each statement in a newly started process, not in a fork of this one, so the
  // counts printed at exit do not depend on the state of a process with running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statements call exit(0), so a different status can only come from what runs at exit. One
  // race and one read give 4; a leak as well gives 3, so the leak's status wins; and after
  // take_hazard_reports nothing is left to count and 0 stands.
  EXPECT_EXIT(
      {
        hostgpu::launch_named("write_read", write_read_kf, dim3(1), dim3(kThreads), kShared)();
        hostgpu::launch_named("read_unwritten", read_unwritten_kf, dim3(1), dim3(kThreads), kShared)();
        std::exit(0);
      },
      ::testing::ExitedWithCode(4),
      "hostgpu: guarded mode reported 1 race\\(s\\) on shared memory and 1 read\\(s\\) of uninitialised memory");
  // Leaks too: the leak report's status, after both lines.
  EXPECT_EXIT(
      {
        void* p = nullptr;
        cudaMalloc(&p, 64);
        hostgpu::launch_named("read_unwritten", read_unwritten_kf, dim3(1), dim3(kThreads), kShared)();
        std::exit(0);
      },
      ::testing::ExitedWithCode(3),
      "0 race\\(s\\) on shared memory and 1 read\\(s\\) of uninitialised memory\nhostgpu: 1 device allocation\\(s\\) "
      "never freed, 64 bytes");
  // Reports taken back (as a test does) fail nothing.
  EXPECT_EXIT(
      {
        hostgpu::launch_named("read_unwritten", read_unwritten_kf, dim3(1), dim3(kThreads), kShared)();
        hostgpu::testing::take_hazard_reports();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
