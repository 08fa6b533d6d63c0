// hostgpu's cooperative_groups.h: the thread block and its tiles of up to a warp (static and
// dynamic sizes), their sync, ranks, shuffles and votes, over hostgpu's barriers and warp
// operations. Grid-wide and multi-grid groups, coalesced groups and tiles wider than a warp are
// not offered: using one stops the build with one line naming it.
#pragma once

#include <cstring>
#include <type_traits>

#include "cuda_runtime.h"

namespace cooperative_groups {

namespace details {

template <class>
constexpr bool not_offered = false;

inline unsigned block_rank() { return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x; }
inline unsigned block_threads() { return blockDim.x * blockDim.y * blockDim.z; }

// The lanes of the calling thread's warp that belong to its tile of size lanes (a power of two
// up to 32) and exist in the block.
inline unsigned tile_mask(unsigned size) {
  const unsigned rank = block_rank(), lane = rank % 32, first = rank - lane;
  const unsigned in_warp = block_threads() - first < 32 ? block_threads() - first : 32;
  const unsigned existing = in_warp == 32 ? ~0u : (1u << in_warp) - 1;
  const unsigned tile = size == 32 ? ~0u : ((1u << size) - 1) << (lane / size * size);
  return tile & existing;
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

}  // namespace details

// The calling thread's block.
class thread_block {
 public:
  void sync() const { __syncthreads(); }
  unsigned long long thread_rank() const { return details::block_rank(); }
  unsigned long long size() const { return details::block_threads(); }
  unsigned long long num_threads() const { return size(); }
  dim3 group_index() const { return blockIdx; }
  dim3 thread_index() const { return threadIdx; }
  dim3 group_dim() const { return blockDim; }
  dim3 dim_threads() const { return blockDim; }
};

inline thread_block this_thread_block() { return thread_block(); }

// The members of a tile of size lanes (a power of two up to 32), consecutive in thread rank: the
// static-size and the dynamic-size tile both have them.
#define HOSTGPU_TILE_MEMBERS(SIZE)                                                                                    \
  void sync() const { __syncwarp(details::tile_mask(SIZE)); }                                                         \
  unsigned long long thread_rank() const { return details::block_rank() % (SIZE); }                                   \
  unsigned long long meta_group_rank() const { return details::block_rank() / (SIZE); }                               \
  unsigned long long meta_group_size() const { return (details::block_threads() + (SIZE)-1) / (SIZE); }               \
  template <class T>                                                                                                  \
  T shfl(const T& var, int src) const {                                                                               \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var, [&](unsigned long long w) { return __shfl_sync(m, w, src, int(SIZE)); });      \
  }                                                                                                                   \
  template <class T>                                                                                                  \
  T shfl_down(const T& var, unsigned delta) const {                                                                   \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var,                                                                                \
                                  [&](unsigned long long w) { return __shfl_down_sync(m, w, delta, int(SIZE)); });    \
  }                                                                                                                   \
  template <class T>                                                                                                  \
  T shfl_up(const T& var, unsigned delta) const {                                                                     \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var, [&](unsigned long long w) { return __shfl_up_sync(m, w, delta, int(SIZE)); }); \
  }                                                                                                                   \
  template <class T>                                                                                                  \
  T shfl_xor(const T& var, int lane_mask) const {                                                                     \
    const unsigned m = details::tile_mask(SIZE);                                                                      \
    return details::shuffle_value(var,                                                                                \
                                  [&](unsigned long long w) { return __shfl_xor_sync(m, w, lane_mask, int(SIZE)); }); \
  }                                                                                                                   \
  int any(int predicate) const { return __any_sync(details::tile_mask(SIZE), predicate); }                            \
  int all(int predicate) const { return __all_sync(details::tile_mask(SIZE), predicate); }                            \
  /* the votes of the tile's lanes, bit i for its lane i */                                                           \
  unsigned ballot(int predicate) const {                                                                              \
    return __ballot_sync(details::tile_mask(SIZE), predicate) >> (details::block_rank() % 32 / (SIZE) * (SIZE));      \
  }

// A tile whose size is known at run time.
class thread_group {
 public:
  explicit thread_group(unsigned size) : size_(size) {}
  unsigned long long size() const { return size_; }
  unsigned long long num_threads() const { return size_; }
  HOSTGPU_TILE_MEMBERS(size_)

 private:
  unsigned size_;
};

// A tile whose size is part of its type.
template <unsigned Size, class Parent = void>
class thread_block_tile {
  static_assert(Size >= 1 && Size <= 32 && (Size & (Size - 1)) == 0,
                "the host backend offers tiles of a power of two up to 32 threads (tiles wider than a warp are not "
                "offered)");

 public:
  thread_block_tile() = default;
  // A tile of a named parent converts to one of no named parent, as CUDA's does.
  template <class P>
  thread_block_tile(const thread_block_tile<Size, P>&) {}  // NOLINT: implicit, as CUDA's
  static constexpr unsigned long long size() { return Size; }
  static constexpr unsigned long long num_threads() { return Size; }
  HOSTGPU_TILE_MEMBERS(Size)
  operator thread_group() const { return thread_group(Size); }  // NOLINT: implicit, as CUDA's
};
#undef HOSTGPU_TILE_MEMBERS

template <unsigned Size, class Parent>
thread_block_tile<Size, Parent> tiled_partition(const Parent&) {
  return thread_block_tile<Size, Parent>();
}

// A tile whose size is known at run time: a power of two up to 32.
inline thread_group tiled_partition(const thread_block&, unsigned size) { return thread_group(size); }
inline thread_group tiled_partition(const thread_group&, unsigned size) { return thread_group(size); }

// The shared memory CUDA's tiles wider than a warp need; those tiles are not offered here.
template <unsigned MaxBlockSize = 1024, unsigned TileCount = 1>
struct block_tile_memory {
  static_assert(details::not_offered<block_tile_memory>,
                "block_tile_memory (tiles wider than a warp) is not offered by the host backend");
};

template <class Group>
void sync(const Group& g) {
  g.sync();
}

template <class Group>
unsigned long long thread_rank(const Group& g) {
  return g.thread_rank();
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

// Every lane of the tile gets op over the tile's values, combined pairwise by xor distance.
template <class Group, class T, class Op>
T reduce(const Group& g, T value, Op op) {
  for (unsigned long long d = 1; d < g.size(); d *= 2) value = op(value, g.shfl_xor(value, static_cast<int>(d)));
  return value;
}

// What the host backend does not offer: naming one stops the build with a line that says so.
template <class T = void>
void this_grid() {
  static_assert(details::not_offered<T>, "grid groups (this_grid, grid-wide sync) are not offered by the host backend");
}
template <class T = void>
void this_multi_grid() {
  static_assert(details::not_offered<T>, "multi-grid groups are not offered by the host backend");
}
template <class T = void>
void coalesced_threads() {
  static_assert(details::not_offered<T>,
                "coalesced groups are not offered by the host backend, which does not track divergent lanes");
}

}  // namespace cooperative_groups
