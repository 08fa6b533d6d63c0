// Faults inside kernels. A GPU answers an invalid access with the sticky illegal-address error and
// goes on; so does hostgpu in guarded mode: the SIGSEGV handler jumps out of the faulting kernel
// thread back into its block runner, which ends the grid. An integer division by zero or of the
// most negative value by -1, which a GPU computes as some value but the CPU traps (SIGFPE), ends
// the grid the same way with a launch failure; so does a thread that overflows its fiber's stack
// (the handler runs on an alternate signal stack). Outside guarded mode a fault still ends the
// process, after the same line naming the kernel and the address.
#pragma once
#include "private.hpp"

#include <csetjmp>
#include <csignal>
#include <cstdint>

namespace hostgpu::detail {

// What the CPU thread running a block tells the fault handler.
struct kernel_context {
  const char* name;
  sigjmp_buf* recover;  // guarded mode: where a fault resumes; null: the fault ends the process
  volatile uintptr_t fault_address;
  volatile int fault;  // what the handler found: a kernel_fault
};

enum kernel_fault { access_fault = 1, arithmetic_fault = 2, stack_fault = 3, timeout_fault = 4 };

// The kernel the calling thread is running, or null in host code.
kernel_context* running_kernel();
void set_running_kernel(kernel_context* k);

// Installs the handlers once, chaining to the ones that were there (a sanitizer's, say).
void install_fault_handler();
// Installs handler for sig as the handlers that may jump out of a kernel need it; the handler
// that was there goes to *previous (when not null).
void install_kernel_exit_handler(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous);

}  // namespace hostgpu::detail
