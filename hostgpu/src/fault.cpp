#include "fault.hpp"

#include <csignal>
#include <cstring>

#include <signal.h>
#include <ucontext.h>

#include "fiber.hpp"
#include "registry.hpp"
#include "signal_safe.hpp"

namespace hostgpu::detail {
namespace {

thread_local kernel_context* current_kernel = nullptr;
struct sigaction previous_segv, previous_fpe;

// Hands the signal to the handler that was installed before ours; returning re-runs the faulting
// instruction under that disposition (the default one ends the process).
void chain(int sig, siginfo_t* info, void* context, struct sigaction* previous) {
  sigaction(sig, previous, nullptr);
  if (previous->sa_flags & SA_SIGINFO) {
    if (previous->sa_sigaction != nullptr) previous->sa_sigaction(sig, info, context);
  } else if (previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
    previous->sa_handler(sig);
  }
}

// Only async-signal-safe work here: thread-local and atomic reads, write(2), sigaction.
void on_fault(int sig, siginfo_t* info, void* context) {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
  kernel_context* k = current_kernel;
  const uintptr_t sp = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
  const bool overflow = k != nullptr && sig == SIGSEGV && fiber_stack_overflowed(addr, sp);
  if (k != nullptr && k->recover != nullptr) {
    k->fault_address = addr;
    k->fault = sig == SIGFPE ? arithmetic_fault : overflow ? stack_fault : access_fault;
    siglongjmp(*k->recover, 1);
  }
  signal_safe_line line;
  if (overflow) {
    line.text("hostgpu: kernel ").text(k->name).text(": a thread overflowed its stack of ");
    line.dec(fiber_stack_bytes()).text(" bytes at ").hex(addr);
    line.emit();
  } else if (k != nullptr && sig == SIGFPE) {
    line.text("hostgpu: kernel ").text(k->name).text(" divided an integer by zero or the most negative value by -1");
    line.text(", at instruction ").hex(addr);
    line.emit();
  } else if (k != nullptr) {
    line.text("hostgpu: kernel ").text(k->name).text(" made an illegal access at ").hex(addr).text(", ");
    describe_address(line, addr);
    line.emit();
  } else if (sig == SIGSEGV) {
    nearest a{};
    if (in_guarded_mapping(addr) && nearest_allocation(addr, &a)) {
      line.text("hostgpu: host code touched device allocation ").hex(a.base).text(" (").dec(a.bytes);
      line.text(" bytes, device ").dec(static_cast<uint64_t>(a.device)).text(") at ").hex(addr);
      line.text(" outside a copy or a kernel");
      line.emit();
    }
  }
  chain(sig, info, context, sig == SIGFPE ? &previous_fpe : &previous_segv);
}

}  // namespace

kernel_context* running_kernel() { return current_kernel; }
void set_running_kernel(kernel_context* k) { current_kernel = k; }

void install_kernel_exit_handler(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  // No signal is blocked while it runs, so jumping out needs no signal mask restored; it runs on
  // the thread's alternate stack where there is one, so that an exhausted stack can be reported.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, previous);
}

void install_fault_handler() {
  install_kernel_exit_handler(SIGSEGV, on_fault, &previous_segv);
  install_kernel_exit_handler(SIGFPE, on_fault, &previous_fpe);
}

}  // namespace hostgpu::detail
