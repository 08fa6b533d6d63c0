// hostgpu's cooperative_groups.h: the thread block, its tiles (static and dynamic sizes, up to the
// block) with their sync and ranks, and for tiles of up to a warp and coalesced groups their
// shuffles and votes, over hostgpu's barriers and warp operations; the grid with its ranks and
// sizes. A grid's sync and multi-grid groups are not offered: using one stops the build with one
// line naming it.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "cuda_runtime.h"

// Device code may call all of it, as on a GPU (see hostgpu/cuda_source.hpp).
#ifdef __HOSTCU__
#pragma clang force_cuda_host_device begin
#endif

namespace cooperative_groups {

namespace details {

template <class>
constexpr bool not_offered = false;

inline unsigned block_rank() { return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x; }
inline unsigned block_threads() { return blockDim.x * blockDim.y * blockDim.z; }

// The lanes of the calling thread's warp that belong to its tile of size lanes (a power of two
// up to 32) and exist in the block.
inline unsigned tile_mask(unsigned size) {
  const unsigned lane = block_rank() % 32;
  const unsigned tile = size >= 32 ? ~0u : ((1u << size) - 1) << (lane / size * size);
  return tile & hostgpu::detail::existing_lanes();
}

// The first lane of the calling thread's tile of size lanes in its warp.
inline unsigned tile_shift(unsigned size) { return size >= 32 ? 0 : block_rank() % 32 / size * size; }

// A tile's sync: a warp's for tiles of up to 32 threads, the block's own wait for wider ones.
inline void tile_sync(unsigned size) {
  if (size > 32 && size >= block_threads()) {
    __syncthreads();  // the whole block (a thread_block made a thread_group)
  } else if (size <= 32) {
    __syncwarp(tile_mask(size));
  } else {
    hostgpu::detail::wide_tile_sync(size);
  }
}

// The lane of the rank-th set bit of mask.
inline int lane_of_rank(unsigned mask, unsigned rank) {
  for (unsigned r = 0; r < rank; ++r) mask &= mask - 1;
  return mask == 0 ? -1 : __builtin_ctz(mask);
}

// A shuffle of any trivially copyable value, eight bytes at a time.
template <class T, class Shuffle>
T shuffle_value(const T& value, Shuffle shuffle) {
  static_assert(std::is_trivially_copyable_v<T>, "a tile shuffles trivially copyable values");
  constexpr size_t words = (sizeof(T) + 7) / 8;
  unsigned long long in[words] = {}, out[words] = {};
  std::memcpy(in, &value, sizeof(T));
  for (size_t w = 0; w < words; ++w) out[w] = shuffle(in[w]);
  T result;
  std::memcpy(&result, out, sizeof(T));
  return result;
}

// A wide tile's shuffle: every member gives a value and gets the one of rank src in its tile (its
// own when the tile has no such member), through the block's scratch words between two syncs.
template <class T>
T wide_exchange(const T& value, unsigned size, unsigned src) {
  return shuffle_value(value, [&](unsigned long long w) {
    unsigned long long* const scratch = hostgpu::detail::block_scratch();
    const unsigned rank = block_rank(), from = rank / size * size + src;
    scratch[rank] = w;
    hostgpu::detail::wide_tile_sync(size);
    const unsigned long long got = src < size && from < block_threads() ? scratch[from] : w;
    hostgpu::detail::wide_tile_sync(size);
    return got;
  });
}

// A wide tile's any (all false) or all (all true).
inline int wide_vote(unsigned size, int predicate, bool all) {
  unsigned long long* const scratch = hostgpu::detail::block_scratch();
  const unsigned rank = block_rank(), first = rank / size * size;
  const unsigned end = first + size < block_threads() ? first + size : block_threads();
  scratch[rank] = predicate != 0;
  hostgpu::detail::wide_tile_sync(size);
  int result = all ? 1 : 0;
  for (unsigned r = first; r < end; ++r) result = all ? (result & int(scratch[r])) : (result | int(scratch[r]));
  hostgpu::detail::wide_tile_sync(size);
  return result;
}

}  // namespace details

// The calling thread's block.
class thread_block {
 public:
  thread_block() = default;
  void sync() const { __syncthreads(); }
  unsigned long long thread_rank() const { return details::block_rank(); }
  unsigned long long size() const { return details::block_threads(); }
  unsigned long long num_threads() const { return size(); }
  dim3 group_index() const { return blockIdx; }
  dim3 thread_index() const { return threadIdx; }
  dim3 group_dim() const { return blockDim; }
  dim3 dim_threads() const { return blockDim; }
  operator class thread_group() const;  // NOLINT: implicit, as CUDA's
  // The block's barrier in two halves: every thread has arrived when any returns from its wait.
  using arrival_token = unsigned int;
  arrival_token barrier_arrive() const { return 0; }
  void barrier_wait(arrival_token&&) const { __syncthreads(); }
};

inline thread_block this_thread_block() { return thread_block(); }

// The calling thread's grid: its ranks and sizes. Its sync needs every block resident at once,
// which hostgpu does not offer: calling it stops the build.
class grid_group {
 public:
  grid_group() = default;
  unsigned long long thread_rank() const { return block_rank() * details::block_threads() + details::block_rank(); }
  unsigned long long size() const { return num_blocks() * details::block_threads(); }
  unsigned long long num_threads() const { return size(); }
  unsigned long long block_rank() const {
    return (uint64_t(blockIdx.z) * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  }
  unsigned long long num_blocks() const { return uint64_t(gridDim.x) * gridDim.y * gridDim.z; }
  dim3 group_dim() const { return dim_threads(); }
  dim3 dim_threads() const { return dim3(gridDim.x * blockDim.x, gridDim.y * blockDim.y, gridDim.z * blockDim.z); }
  dim3 dim_blocks() const { return gridDim; }
  dim3 block_index() const { return blockIdx; }
  // A launch without clusters has clusters of one block.
  dim3 dim_clusters() const { return gridDim; }
  unsigned long long num_clusters() const { return num_blocks(); }
  dim3 cluster_index() const { return blockIdx; }
  unsigned long long cluster_rank() const { return block_rank(); }
  bool is_valid() const { return true; }
  template <class T = void>
  void sync() const {
    static_assert(details::not_offered<T>, "grid_group::sync (a grid-wide barrier) is not offered by the host backend");
  }
  using arrival_token = unsigned int;
  template <class T = void>
  arrival_token barrier_arrive() const {
    static_assert(details::not_offered<T>,
                  "grid_group::barrier_arrive (a grid-wide barrier) is not offered by the host backend");
    return 0;
  }
  template <class T = void>
  void barrier_wait(arrival_token&&) const {
    static_assert(details::not_offered<T>,
                  "grid_group::barrier_wait (a grid-wide barrier) is not offered by the host backend");
  }
};

inline grid_group this_grid() { return grid_group(); }

// The shared memory a GPU before compute capability 8.0 needs for tiles wider than a warp: given
// to this_thread_block, as CUDA code writes it for those GPUs; hostgpu needs none.
template <unsigned MaxBlockSize = 1024>
struct block_tile_memory {
  unsigned char unused[sizeof(unsigned)];
};
template <unsigned MaxBlockSize>
thread_block this_thread_block(block_tile_memory<MaxBlockSize>&) {
  return thread_block();
}

// The members of a tile of size threads (a power of two), consecutive in thread rank: the
// static-size and the dynamic-size tile both have them. Tiles of up to 32 threads shuffle and vote
// as a warp; wider ones offer what CUDA's do (sync, shfl, any, all, cg::reduce) through the block.
// WARP says whether a static size is a warp's at most: shfl_up, shfl_down, shfl_xor and ballot
// then stop the build for wider tiles, as CUDA's do.
#define HOSTGPU_TILE_MEMBERS(SIZE, WARP)                                                                              \
  void sync() const { details::tile_sync(SIZE); }                                                                     \
  unsigned long long thread_rank() const { return details::block_rank() % (SIZE); }                                   \
  unsigned long long meta_group_rank() const { return details::block_rank() / (SIZE); }                               \
  unsigned long long meta_group_size() const { return (details::block_threads() + (SIZE)-1) / (SIZE); }               \
  template <class T>                                                                                                  \
  T shfl(const T& var, int src) const {                                                                               \
    if ((SIZE) > 32) return details::wide_exchange(var, SIZE, static_cast<unsigned>(src) % (SIZE));                   \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var, [&](unsigned long long w) { return __shfl_sync(m, w, src, int(SIZE)); });      \
  }                                                                                                                   \
  template <class T>                                                                                                  \
  T shfl_down(const T& var, unsigned delta) const {                                                                   \
    static_assert((WARP) || sizeof(T) == 0, "shfl_up and shfl_down are for tiles of up to 32 threads, as in CUDA");   \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var,                                                                                \
                                  [&](unsigned long long w) { return __shfl_down_sync(m, w, delta, int(SIZE)); });    \
  }                                                                                                                   \
  template <class T>                                                                                                  \
  T shfl_up(const T& var, unsigned delta) const {                                                                     \
    static_assert((WARP) || sizeof(T) == 0, "shfl_up and shfl_down are for tiles of up to 32 threads, as in CUDA");   \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var, [&](unsigned long long w) { return __shfl_up_sync(m, w, delta, int(SIZE)); }); \
  }                                                                                                                   \
  /* cg::reduce's exchange: shfl_xor, also for tiles wider than a warp */                                             \
  template <class T>                                                                                                  \
  T hostgpu_exchange_xor(const T& var, int lane_mask) const {                                                         \
    if ((SIZE) > 32)                                                                                                  \
      return details::wide_exchange(var, SIZE, static_cast<unsigned>(thread_rank() ^ unsigned(lane_mask)));           \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var,                                                                                \
                                  [&](unsigned long long w) { return __shfl_xor_sync(m, w, lane_mask, int(SIZE)); }); \
  }                                                                                                                   \
  template <class T>                                                                                                  \
  T shfl_xor(const T& var, int lane_mask) const {                                                                     \
    static_assert((WARP) || sizeof(T) == 0, "shfl_xor is for tiles of up to 32 threads, as in CUDA");                 \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var,                                                                                \
                                  [&](unsigned long long w) { return __shfl_xor_sync(m, w, lane_mask, int(SIZE)); }); \
  }                                                                                                                   \
  int any(int predicate) const {                                                                                      \
    if ((SIZE) > 32) return details::wide_vote(SIZE, predicate, false);                                               \
    return __any_sync(details::tile_mask(SIZE), predicate);                                                           \
  }                                                                                                                   \
  int all(int predicate) const {                                                                                      \
    if ((SIZE) > 32) return details::wide_vote(SIZE, predicate, true);                                                \
    return __all_sync(details::tile_mask(SIZE), predicate);                                                           \
  }                                                                                                                   \
  /* the tile's lanes (bit i for its lane i) whose value has the caller's bits, and whether all have them */          \
  template <class T>                                                                                                  \
  unsigned match_any(T value) const {                                                                                 \
    static_assert((WARP) || sizeof(T) == 0, "match_any is for tiles of up to 32 threads, as in CUDA");                \
    return hostgpu::detail::match_lanes(details::tile_mask(SIZE), value) >> details::tile_shift(SIZE);                \
  }                                                                                                                   \
  template <class T>                                                                                                  \
  unsigned match_all(T value, int& pred) const {                                                                      \
    static_assert((WARP) || sizeof(T) == 0, "match_all is for tiles of up to 32 threads, as in CUDA");                \
    const unsigned m = details::tile_mask(SIZE), same = hostgpu::detail::match_lanes(m, value);                       \
    pred = same == m;                                                                                                 \
    return pred ? m >> details::tile_shift(SIZE) : 0;                                                                 \
  }                                                                                                                   \
  /* the votes of the tile's lanes, bit i for its lane i */                                                           \
  template <bool W = (WARP)>                                                                                          \
  unsigned ballot(int predicate) const {                                                                              \
    static_assert(W, "ballot is for tiles of up to 32 threads, as in CUDA");                                          \
    return __ballot_sync(details::tile_mask(SIZE), predicate) >> details::tile_shift(SIZE);                           \
  }

// A tile whose size is known at run time; a thread_block converts to one, the whole block.
class thread_group {
 public:
  explicit thread_group(unsigned size) : size_(size) {}
  unsigned long long size() const { return size_; }
  unsigned long long num_threads() const { return size_; }
  HOSTGPU_TILE_MEMBERS(size_, true)

 private:
  unsigned size_;
};

inline thread_block::operator thread_group() const { return thread_group(details::block_threads()); }

// A tile whose size is part of its type.
template <unsigned Size, class Parent = void>
class thread_block_tile {
  static_assert(Size >= 1 && Size <= 1024 && (Size & (Size - 1)) == 0, "a tile's size is a power of two up to 1024");

 public:
  thread_block_tile() = default;
  // A tile of a named parent converts to one of no named parent, as CUDA's does.
  template <class P>
  thread_block_tile(const thread_block_tile<Size, P>&) {}  // NOLINT: implicit, as CUDA's
  static constexpr unsigned long long size() { return Size; }
  static constexpr unsigned long long num_threads() { return Size; }
  HOSTGPU_TILE_MEMBERS(Size, Size <= 32)
  operator thread_group() const { return thread_group(Size); }  // NOLINT: implicit, as CUDA's
};
#undef HOSTGPU_TILE_MEMBERS

template <unsigned Size, class Parent>
thread_block_tile<Size, Parent> tiled_partition(const Parent&) {
  return thread_block_tile<Size, Parent>();
}

// The calling thread alone.
inline thread_block_tile<1> this_thread() { return thread_block_tile<1>(); }

// A tile whose size is known at run time: a power of two up to 1024.
inline thread_group tiled_partition(const thread_block&, unsigned size) { return thread_group(size); }
inline thread_group tiled_partition(const thread_group&, unsigned size) { return thread_group(size); }

// The lanes of a warp that reached one call of coalesced_threads() together, ranked in lane order.
class coalesced_group {
 public:
  explicit coalesced_group(unsigned lanes) : mask_(lanes) {}
  void sync() const { __syncwarp(mask_); }
  unsigned long long size() const { return static_cast<unsigned>(__builtin_popcount(mask_)); }
  unsigned long long num_threads() const { return size(); }
  unsigned long long thread_rank() const {
    return static_cast<unsigned>(__builtin_popcount(mask_ & ((1u << (details::block_rank() % 32)) - 1)));
  }
  unsigned long long meta_group_rank() const { return meta_rank_; }
  unsigned long long meta_group_size() const { return meta_size_; }
  // Shuffles by rank in the group; a source rank outside it gives the caller its own value for
  // shfl_up and shfl_down, and is taken modulo the size for shfl, as CUDA's are.
  template <class T>
  T shfl(const T& var, unsigned src_rank) const {
    return from_rank(var, static_cast<unsigned>(src_rank % size()));
  }
  template <class T>
  T shfl_down(const T& var, unsigned delta) const {
    const unsigned long long r = thread_rank() + delta;
    return from_rank(var, static_cast<unsigned>(r < size() ? r : thread_rank()));
  }
  template <class T>
  T shfl_up(const T& var, unsigned delta) const {
    const unsigned long long r = thread_rank();
    return from_rank(var, static_cast<unsigned>(r >= delta ? r - delta : r));
  }
  int any(int predicate) const { return __any_sync(mask_, predicate); }
  int all(int predicate) const { return __all_sync(mask_, predicate); }
  // The votes of the group's members, bit i for its rank i.
  unsigned ballot(int predicate) const {
    const unsigned votes = __ballot_sync(mask_, predicate);
    unsigned out = 0, bit = 0;
    for (unsigned m = mask_; m != 0; m &= m - 1, ++bit)
      if (votes >> __builtin_ctz(m) & 1) out |= 1u << bit;
    return out;
  }
  // The lanes of the group, bit i for lane i of the warp (hostgpu's own, for the partitions).
  unsigned lanes() const { return mask_; }
  coalesced_group with_meta(unsigned rank, unsigned count) const {
    coalesced_group g(mask_);
    g.meta_rank_ = rank;
    g.meta_size_ = count;
    return g;
  }

 private:
  template <class T>
  T from_rank(const T& var, unsigned rank) const {
    const int lane = details::lane_of_rank(mask_, rank);
    return details::shuffle_value(var, [&](unsigned long long w) { return __shfl_sync(mask_, w, lane); });
  }
  unsigned mask_;
  unsigned meta_rank_ = 0, meta_size_ = 1;
};

// The calling lane's group: the lanes of its warp that reach this call together. The call's
// place is its file and line, given by the defaulted arguments: an optimiser may merge identical
// calls of two branches, but not calls with different arguments.
inline coalesced_group coalesced_threads(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return coalesced_group(hostgpu::detail::coalesced_lanes(file, line));
}

// The calling lane's tile of size consecutive ranks of a coalesced group.
inline coalesced_group tiled_partition(const coalesced_group& g, unsigned size) {
  const unsigned rank = static_cast<unsigned>(g.thread_rank()), first = rank / size * size;
  unsigned lanes = 0, r = 0;
  for (unsigned m = g.lanes(); m != 0; m &= m - 1, ++r)
    if (r >= first && r < first + size) lanes |= 1u << __builtin_ctz(m);
  const unsigned count = static_cast<unsigned>((g.size() + size - 1) / size);
  return coalesced_group(lanes).with_meta(rank / size, count);
}

// The members of g whose predicate is the caller's: those with it set, or those without.
inline coalesced_group binary_partition(const coalesced_group& g, bool predicate) {
  const unsigned votes = __ballot_sync(g.lanes(), predicate);
  const unsigned lanes = predicate ? votes & g.lanes() : g.lanes() & ~votes;
  return coalesced_group(lanes).with_meta(predicate ? 1 : 0, 2);
}
template <unsigned Size, class Parent>
coalesced_group binary_partition(const thread_block_tile<Size, Parent>& g, bool predicate) {
  static_assert(Size <= 32, "binary_partition is for tiles of up to 32 threads, as in CUDA");
  return binary_partition(coalesced_group(details::tile_mask(Size)), predicate);
}

// The members of g whose label has the same bits as the caller's.
template <class Label>
coalesced_group labeled_partition(const coalesced_group& g, Label label) {
  return coalesced_group(hostgpu::detail::match_lanes(g.lanes(), label));
}
template <unsigned Size, class Parent, class Label>
coalesced_group labeled_partition(const thread_block_tile<Size, Parent>& g, Label label) {
  static_assert(Size <= 32, "labeled_partition is for tiles of up to 32 threads, as in CUDA");
  return coalesced_group(hostgpu::detail::match_lanes(details::tile_mask(Size), label));
}

// CUDA 11's spelling of the wide tiles' memory and partitions.
namespace experimental {
template <unsigned TileCommunicationSize = 8, unsigned MaxBlockSize = 1024>
struct block_tile_memory {
  unsigned char unused[sizeof(unsigned)];
};
template <unsigned TileCommunicationSize, unsigned MaxBlockSize>
thread_block this_thread_block(block_tile_memory<TileCommunicationSize, MaxBlockSize>&) {
  return thread_block();
}
using cooperative_groups::tiled_partition;
}  // namespace experimental

template <class Group>
void sync(const Group& g) {
  g.sync();
}

template <class Group>
unsigned long long thread_rank(const Group& g) {
  return g.thread_rank();
}

template <class Group>
unsigned long long group_size(const Group& g) {
  return g.size();
}

// The operators cg::reduce takes.
template <class T>
struct plus {
  T operator()(const T& a, const T& b) const { return a + b; }
};
template <class T>
struct less {
  T operator()(const T& a, const T& b) const { return b < a ? b : a; }
};
template <class T>
struct greater {
  T operator()(const T& a, const T& b) const { return a < b ? b : a; }
};
template <class T>
struct bit_and {
  T operator()(const T& a, const T& b) const { return a & b; }
};
template <class T>
struct bit_or {
  T operator()(const T& a, const T& b) const { return a | b; }
};
template <class T>
struct bit_xor {
  T operator()(const T& a, const T& b) const { return a ^ b; }
};

// Every member of the tile gets op over the tile's values, combined pairwise by xor distance.
template <class Group, class T, class Op>
T reduce(const Group& g, T value, Op op) {
  for (unsigned long long d = 1; d < g.size(); d *= 2)
    value = op(value, g.hostgpu_exchange_xor(value, static_cast<int>(d)));
  return value;
}
// A coalesced group's size need not be a power of two: rank 0 combines a tree of the values
// (each rank takes the one d ranks above it while it exists), then gives every member the result.
template <class T, class Op>
T reduce(const coalesced_group& g, T value, Op op) {
  for (unsigned d = 1; d < g.size(); d *= 2) {
    const T other = g.shfl_down(value, d);
    if (g.thread_rank() % (2 * d) == 0 && g.thread_rank() + d < g.size()) value = op(value, other);
  }
  return g.shfl(value, 0);
}

// What the host backend does not offer (not_offered.def): naming one stops the build with a line
// that says so.
#define HOSTGPU_NOT_OFFERED_GROUP_CALL(name, what) \
  template <class T = void, class... A>            \
  int name(A&&...) {                               \
    HOSTGPU_REFUSE(name, what, T);                 \
    return 0;                                      \
  }
#define HOSTGPU_NOT_OFFERED_GROUP_TYPE(name, what) \
  template <class T = void>                        \
  struct hostgpu_not_offered_##name {              \
    HOSTGPU_REFUSE(name, what, T);                 \
  };                                               \
  using name = hostgpu_not_offered_##name<>;
#define HOSTGPU_NOT_OFFERED_CALL(name, what)
#define HOSTGPU_NOT_OFFERED_DEVICE(name, what)
#define HOSTGPU_NOT_OFFERED_TYPE(name, what)
#define HOSTGPU_NOT_OFFERED_VALUE(name, what)
#define HOSTGPU_NOT_OFFERED_TEMPLATE(name, what)
#define HOSTGPU_NOT_OFFERED_DRIVER(name, what)
#define HOSTGPU_NOT_OFFERED_PART(name, what)
#include "hostgpu/detail/not_offered.def"

}  // namespace cooperative_groups

#ifdef __HOSTCU__
#pragma clang force_cuda_host_device end
#endif
