/// @file
/// The library's hooks for tests and benchmarks: thread counts, staged shortages, the instruction
/// set of the CPU fills' fast path and the host backend's order of the device routines. Not for
/// production code; the library header does not include it. Host code; every hook is
/// process-wide and not meant to be changed while a fill runs.
#pragma once
#include <cstdint>

#include "vuvuvera3/config.hpp"

namespace vevorez {
namespace random {

/// The number of threads of the _stream and _like_dbuff fills; 0 lets them choose.
void hbuff_set_stream_workers(int workers);

/// The length from which a fill of the library's own draws whose planner gives fewer workers than
/// the process has CPUs runs on every CPU (2^25 unless set; 0 restores that). The numbers and the
/// caller's state afterwards are the same either way.
void hbuff_set_spread_min(int64_t elements);

/// A shortage named rather than arranged: from now on, until cleared with 0, the n-th OS thread
/// that a fill starts beside the calling thread (1-based) cannot be started, as when the system
/// has no thread to give.
void hbuff_testing_fail_thread(int n);
/// From now on, until cleared with false, the tables of the hbuff_ fills' executors cannot be had.
void hbuff_testing_fail_tables(bool fail);

/// The instruction set of the CPU fills' fast path.
enum class hbuff_isa {
  automatic,  ///< Chosen at run time: the widest the processor has.
  portable,   ///< Plain C++ lanes, on any processor.
  avx2,       ///< AVX2 lanes (x86-64).
  avx512,     ///< AVX-512 lanes; the normal kinds step in AVX2 and take their Box-Muller step in AVX-512.
};
/// Forces the fast path's instruction set, or hbuff_isa::automatic to choose it at run time.
/// Forcing one the processor lacks runs the portable lanes. The numbers are the same with every
/// choice.
void hbuff_set_isa(hbuff_isa isa);
/// True when the processor (and the build) can run the given instruction set's lanes.
bool hbuff_isa_available(hbuff_isa isa);

/// The multiprocessor count the dbuff_*_stream fills choose their run per GPU thread from
/// (dbuff_stream_run) in place of the device's; 0 restores the device's. The numbers are the same
/// with every count.
void dbuff_set_stream_multiprocessors(int count);

}  // namespace random

/// On the host backend the library's dbuff_ fills, reductions and set-all compute exactly what
/// their GPU kernels compute, but in the order a CPU likes (along the buffer). Turned off, they
/// launch the kernels a GPU runs, as on a GPU: slower here, the way to test those kernels. On by
/// default; under the cuda backend always off and the call does nothing.
void cuda_set_host_order(bool on);
/// Whether the host backend's device routines run in the CPU's order (see cuda_set_host_order);
/// always false on the cuda backend.
bool cuda_host_order();

}  // namespace vevorez
