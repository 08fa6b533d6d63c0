#include "fault.hpp"

#include <csignal>
#include <cstring>

#include <signal.h>

#include "registry.hpp"
#include "signal_safe.hpp"

namespace hostgpu::detail {
namespace {

thread_local kernel_context* current_kernel = nullptr;
struct sigaction previous_segv;

// Only async-signal-safe work here: thread-local and atomic reads, write(2), sigaction.
void on_segv(int sig, siginfo_t* info, void* context) {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
  kernel_context* k = current_kernel;
  if (k != nullptr && k->recover != nullptr) {
    k->fault_address = addr;
    siglongjmp(*k->recover, 1);
  }
  signal_safe_line line;
  if (k != nullptr) {
    line.text("hostgpu: kernel ").text(k->name).text(" made an illegal access at ").hex(addr).text(", ");
    describe_address(line, addr);
    line.emit();
  } else {
    nearest a{};
    if (in_guarded_mapping(addr) && nearest_allocation(addr, &a)) {
      line.text("hostgpu: host code touched device allocation ").hex(a.base).text(" (").dec(a.bytes);
      line.text(" bytes, device ").dec(static_cast<uint64_t>(a.device)).text(") at ").hex(addr);
      line.text(" outside a copy or a kernel");
      line.emit();
    }
  }
  sigaction(SIGSEGV, &previous_segv, nullptr);
  if (previous_segv.sa_flags & SA_SIGINFO) {
    if (previous_segv.sa_sigaction != nullptr) previous_segv.sa_sigaction(sig, info, context);
  } else if (previous_segv.sa_handler != SIG_DFL && previous_segv.sa_handler != SIG_IGN) {
    previous_segv.sa_handler(sig);
  }
  // Returning re-runs the access under the previous disposition.
}

}  // namespace

kernel_context* running_kernel() { return current_kernel; }
void set_running_kernel(kernel_context* k) { current_kernel = k; }

void install_fault_handler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_segv;
  // No signal is blocked while it runs, so jumping out needs no signal mask restored.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &previous_segv);
}

}  // namespace hostgpu::detail
