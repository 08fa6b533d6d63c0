// The threads of one block on one CPU thread: a plain loop until a thread meets a barrier or a
// warp operation, then cooperative fibers, so that a kernel without either pays nothing for them.
#pragma once
#include "private.hpp"

#include <cstddef>
#include <cstdint>

#include "hostgpu/hostgpu.hpp"

namespace hostgpu::detail {

struct block_job {
  void (*body)(const void* ctx);
  const void* ctx;
  dim3 block;
  uint64_t linear;  // the block's linear index in its grid
  uint64_t seed;    // shuffle seed: 0 runs the threads in their natural order
  size_t shared_bytes;
  const char* kernel;
  bool recover_faults;  // guarded mode: a fault abandons the block instead of ending the process
  bool nested;          // a grid a kernel launched: its blocks never wait for fibers
};

// Why a block was abandoned.
struct block_failure {
  // assertion, trap: a failed device assert() or __trap(), described in full by message
  enum kind_t { none, fault, arithmetic, overflow, stuck, timeout, assertion, trap } kind = none;
  uint3 block_index = {0, 0, 0};
  uintptr_t address = 0;  // fault: the address; arithmetic: the instruction's
  // stuck: what the threads were waiting for; assertion, trap: the line's text. Written with the
  // kind, and left unset otherwise: every block makes a failure, few fail.
  char message[512];
  // Guarded mode, a fault at or beside shared memory: the region, [shared_base, shared_base +
  // shared_bytes), its guards around it, [guard_low, guard_high), and the static variable's name
  // (null: the block's dynamic shared memory).
  uintptr_t shared_base = 0, guard_low = 0, guard_high = 0;
  size_t shared_bytes = 0;
  const char* shared_name = nullptr;
  bool shared_canary = false;  // the fault is a damaged byte of the slack beside it
};

// Runs every thread of the block with blockIdx, blockDim and gridDim already set. Returns false
// when the block was abandoned, with the reason in *failure.
bool run_block_threads(const block_job& job, block_failure* failure);

}  // namespace hostgpu::detail
