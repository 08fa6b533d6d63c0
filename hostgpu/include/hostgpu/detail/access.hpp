// The loads and stores of a kernel's own code, as hostcu writes them: each access a device function
// of a prepared source makes passes through checked_access, which hands the lvalue back unchanged
// and, in guarded mode, first has hostgpu judge it (where it points, its alignment) and note it for
// the race and initialisation checks. Volatile accesses are also where a thread that waits for
// another of its block lets it run, in either mode. Part of hostgpu/hostgpu.hpp.
#pragma once

#ifndef HOSTGPU_HOSTGPU_HPP_INSIDE
#error "include hostgpu/hostgpu.hpp, not hostgpu/detail/access.hpp"
#endif

#include <cstddef>
#include <memory>
#include <type_traits>

namespace hostgpu {
namespace detail {

// What an access does with the memory it names. touch: hostcu cannot tell (an argument of a call
// inside a template): only its place and alignment are checked.
enum class access_kind : unsigned char { read, write, update, touch };

// Guarded mode (HOSTGPU_CHECK=1), set before main runs and constant afterwards: outside it the
// checks cost this one test.
extern bool accesses_checked;

// (The runtime's entry points are never inlined, not even into a kernel that inlines every call,
// as HOSTGPU_CONTRACT_KERNELS's do across the link: each access would take a copy of them.)
//
// Judges an access of size bytes at address, whose type asks for align: it returns when the access
// may happen, and otherwise ends the grid with one line (the kernel, the thread, the address, what
// it is, file and line) and a sticky error, as a fault does; outside a kernel thread it does
// nothing.
[[gnu::noinline]] void check_access(const volatile void* address, size_t size, size_t align, access_kind kind,
                                    const char* file, int line) noexcept;

// A volatile load or store of a kernel thread: where a thread spinning on a flag another thread of
// its block sets gives way to it. (In guarded mode check_access takes its place.)
[[gnu::noinline]] void volatile_access(const volatile void* address, access_kind kind) noexcept;

// The running grid's kernel is a prepared source's, whose every access is checked: what the
// initialisation check saw of its writes is all it wrote. (A grid that never says so wrote
// unseen, as the library's kernels do.)
[[gnu::noinline]] void note_checked_kernel() noexcept;

// accesses_checked as the checks read it: a load and a test the compiler expects to fail. (A
// function of nothing kept out of line, which the compiler calls once a function, cost more: on
// one CPU thread at -O2, a kernel of one SAXPY element a thread took 1.48 x the unwrapped kernel's
// time against 1.21 x inline, one whose threads loop over 256 elements each 1.43 x against 1.37 x;
// neither loop is vectorised with the branch in it at -O2, -O3 moves the test out and vectorises.)
// A build that defines HOSTGPU_NO_ACCESS_CHECKS drops the test and the checks with it: its kernels'
// accesses cost nothing outside guarded mode and are not judged in it.
#if defined(HOSTGPU_NO_ACCESS_CHECKS)
constexpr bool checking_accesses() noexcept { return false; }
#else
inline bool checking_accesses() noexcept { return __builtin_expect(accesses_checked, false); }
#endif

}  // namespace detail

// hostcu's first statement of each kernel of a prepared source.
inline void checked_kernel() noexcept {
  if (detail::checking_accesses()) detail::note_checked_kernel();
}

// value is the lvalue a load or store names (or, in a template, whatever the expression is):
// returned as it came.
template <detail::access_kind Kind, class T>
constexpr T&& checked_access(T&& value, const char* file, int line) noexcept {
  if constexpr (std::is_lvalue_reference_v<T> && std::is_object_v<std::remove_reference_t<T>>) {
    using object = std::remove_reference_t<T>;
    if (!__builtin_is_constant_evaluated()) {
      const volatile void* const at = std::addressof(value);
      if (detail::checking_accesses()) {
        detail::check_access(at, sizeof(object), alignof(object), Kind, file, line);  // a spin's note too
      } else if constexpr (std::is_volatile_v<object>) {
        detail::volatile_access(at, Kind);
      }
    }
  } else {
    (void)file;
    (void)line;
  }
  return static_cast<T&&>(value);
}

}  // namespace hostgpu
