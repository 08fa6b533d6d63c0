/*
 * Feeds volatile accesses to the spin count that makes waiting threads yield.
 */
#include "progress.hpp"

namespace hostgpu::detail {

// One per CPU thread, shared by the kernel threads it runs.
__thread spin_count spin = {nullptr, nullptr, 0};

void volatile_access(const volatile void* address, access_kind kind) noexcept { note_spin_candidate(address, kind); }

}  // namespace hostgpu::detail
