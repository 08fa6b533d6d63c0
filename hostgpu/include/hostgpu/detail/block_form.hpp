// What a kernel compiled into thread loops runs on (see hostcu's regions): the block's threads in
// the order they run, a loop over them that the compiler can vectorise, and per-thread storage for
// the values that live across a barrier. Part of hostgpu/hostgpu.hpp; not included alone.
#pragma once

#ifndef HOSTGPU_HOSTGPU_HPP_INSIDE
#error "include hostgpu/hostgpu.hpp, not hostgpu/detail/block_form.hpp"
#endif

#include <cstddef>
#include <cstdint>

#include "hostgpu/detail/device.hpp"  // warp_op, threadIdx

namespace hostgpu::detail {

// The running block as its compiled form sees it. index_at is null in the natural order (threads
// by linear index, x fastest); otherwise position p runs the thread of linear index linear_at[p]
// and indices index_at[p] (the shuffle mode's order).
struct block_threads {
  dim3 shape;
  unsigned count = 0;
  const uint3* index_at = nullptr;
  const uint16_t* linear_at = nullptr;
};

// The block the calling CPU thread runs in its compiled form.
const block_threads& running_block();

// At least bytes of storage, 64-byte aligned, the calling CPU thread's until its next call: the
// per-thread values of one block.
void* block_storage(size_t bytes);

// The thread loop takes the options of the compiled form around it, which __global__ gives, and of
// the regions in it (lambdas in that form, which take them too): GCC inlines no function into
// one compiled for fewer instructions.
#ifdef HOSTGPU_CONTRACT_KERNELS
#define HOSTGPU_THREAD_LOOP __attribute__((always_inline, optimize("fp-contract=fast"), target("fma")))
#else
#define HOSTGPU_THREAD_LOOP __attribute__((always_inline))
#endif

// Calls region(threadIdx, linear index as a size_t) for every thread of the block, in the block's order.
// With SetIndex the global threadIdx follows too, for the functions a region calls that read it.
template <bool SetIndex, class Region>
HOSTGPU_THREAD_LOOP inline void for_each_thread(const block_threads& b, Region&& region) {
  // The linear index in size_t: a 32-bit sum the compiler must assume may wrap would hide from it
  // that the per-thread arrays are walked element by element. A block's shape is at most 1024 x
  // 1024 x 64 (the launch refuses others): told to the compiler, int(threadIdx.x) is the loop's
  // index, and sums of it affine, as the vectoriser needs.
  if (b.shape.x > 1024 || b.shape.y > 1024 || b.shape.z > 64) __builtin_unreachable();
  if (b.index_at == nullptr) {
    size_t first = 0;
    for (unsigned z = 0; z < b.shape.z; ++z)
      for (unsigned y = 0; y < b.shape.y; ++y) {
        for (unsigned x = 0; x < b.shape.x; ++x) {
          if constexpr (SetIndex) threadIdx = uint3{x, y, z};
          region(uint3{x, y, z}, first + x);
        }
        first += b.shape.x;
      }
    return;
  }
  for (unsigned p = 0; p < b.count; ++p) {
    if constexpr (SetIndex) threadIdx = b.index_at[p];
    region(b.index_at[p], size_t(b.linear_at[p]));
  }
}

// Atomics on the block's shared memory in its compiled form, which runs the block's threads one
// after another on one CPU thread: plain read-modify-writes, as the fiber path's are there too.
// Each returns the old value.
template <class T, class F>
inline T shared_update(T* a, F f) {
  const T old = *a;
  *a = f(old);
  return old;
}
template <class T, class V>
inline T shared_atomic_add(T* a, V v) {
  return shared_update(a, [v](T x) { return T(x + v); });
}
template <class T, class V>
inline T shared_atomic_sub(T* a, V v) {
  return shared_update(a, [v](T x) { return T(x - v); });
}
template <class T, class V>
inline T shared_atomic_min(T* a, V v) {
  return shared_update(a, [v](T x) { return T(v) < x ? T(v) : x; });
}
template <class T, class V>
inline T shared_atomic_max(T* a, V v) {
  return shared_update(a, [v](T x) { return x < T(v) ? T(v) : x; });
}
template <class T, class V>
inline T shared_atomic_and(T* a, V v) {
  return shared_update(a, [v](T x) { return T(x & v); });
}
template <class T, class V>
inline T shared_atomic_or(T* a, V v) {
  return shared_update(a, [v](T x) { return T(x | v); });
}
template <class T, class V>
inline T shared_atomic_xor(T* a, V v) {
  return shared_update(a, [v](T x) { return T(x ^ v); });
}

// A compiled block's warp operation misused (a width that is no power of two, a mask without the
// calling lane): the grid ends as on the fiber path.
[[noreturn]] void compiled_warp_misuse(const char* what);

// The calling thread's result of a warp operation, from what every lane of its warp gave (values,
// args, masks, by linear thread index) in the thread loop before, computed as the fiber path
// computes it: lanes outside the block or the mask take part in nothing, a source lane outside the
// mask gives the caller its own value, and one in the mask that never reached it (masks 0: it
// skipped the branch around it) ends the grid, where the fiber path would wait for it for ever.
inline uint64_t compiled_warp(warp_op op, const unsigned long long* values, const int* args, const unsigned* masks,
                              size_t t, unsigned count, int width) {
  const unsigned lane = unsigned(t % 32), first = unsigned(t - lane);
  const unsigned lanes = count - first >= 32 ? 32 : count - first;
  const unsigned mask = masks[t] & (lanes == 32 ? ~0u : (1u << lanes) - 1);
  if (width < 1 || width > 32 || (width & (width - 1)) != 0)
    compiled_warp_misuse("a warp shuffle's width is not a power of two from 1 to 32");
  if (!(mask >> lane & 1)) compiled_warp_misuse("a warp operation's mask leaves out the calling lane");
  if (op == warp_ballot || op == warp_any || op == warp_all) {
    unsigned votes = 0;
    for (unsigned l = 0; l < 32; ++l) {
      if (!(mask >> l & 1)) continue;
      if (masks[first + l] == 0) compiled_warp_misuse("lanes of a warp operation's mask did not reach it");
      if (values[first + l] != 0) votes |= 1u << l;
    }
    return op == warp_ballot ? votes : op == warp_any ? votes != 0 : votes == mask;
  }
  const unsigned w = unsigned(width), segment = ~(w - 1), a = unsigned(args[t]);
  unsigned src = lane;
  if (op == warp_shfl) {
    src = (lane & segment) + (a & (w - 1));
  } else if (op == warp_shfl_up) {
    src = (lane & (w - 1)) >= a ? lane - a : lane;
  } else if (op == warp_shfl_down) {
    src = (lane & (w - 1)) + a < w ? lane + a : lane;
  } else if (op == warp_shfl_xor) {
    src = (lane ^ a) & 31u;
    if ((src & segment) > (lane & segment)) src = lane;  // lanes read earlier groups of width, not later ones
  }
  if (!(mask >> src & 1)) return values[t];
  if (masks[first + src] == 0) compiled_warp_misuse("lanes of a warp operation's mask did not reach it");
  return values[first + src];
}

// A thread-local object's address as a plain pointer, taken once: GCC's vectoriser analyses no
// access addressed through the thread pointer, which it would otherwise use at every access of a
// static __shared__ array.
template <class T>
__attribute__((always_inline)) inline T& plain_address(T& object) {
  T* p = &object;
  asm("" : "+r"(p));
  return *p;
}

// T as one name, for T(args) and T{args} with T of several words (unsigned long).
template <class T>
using as_type = T;

// Carves the block's per-thread arrays, one element a thread each, out of one block_storage():
// per_thread is the sum of the element sizes, count the number of arrays.
class thread_slots {
 public:
  thread_slots(unsigned threads, size_t per_thread, size_t count)
      : threads_(threads), next_(static_cast<char*>(block_storage(threads * per_thread + 64 * count))) {}
  template <class T>
  T* take() {
    T* const at = reinterpret_cast<T*>(next_);
    next_ += (threads_ * sizeof(T) + 63) / 64 * 64;
    return at;
  }

 private:
  size_t threads_;
  char* next_;
};

}  // namespace hostgpu::detail
