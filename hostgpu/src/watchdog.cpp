#include "watchdog.hpp"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include "errors.hpp"
#include "fault.hpp"
#include "pool.hpp"

// Where a library call returns to instead of its kernel's code once the grid timed out: with the
// stack as the call left it, 16-byte aligned, it calls hostgpu_leave_after_library_call, which
// takes the thread out of the kernel.
asm(R"(
.text
.globl hostgpu_timeout_landing
.type hostgpu_timeout_landing,@function
hostgpu_timeout_landing:
  andq $-16, %rsp
  callq hostgpu_leave_after_library_call
  ud2
.size hostgpu_timeout_landing,.-hostgpu_timeout_landing
.section .note.GNU-stack,"",@progbits
.text
)");

extern "C" void hostgpu_timeout_landing();
extern "C" [[noreturn]] void hostgpu_leave_after_library_call();

namespace hostgpu::detail {

__thread volatile sig_atomic_t runtime_depth = 0;
__thread volatile sig_atomic_t timeout_deferred = 0;

namespace {

using clock_type = std::chrono::steady_clock;

// How long the blocks of a timed-out grid may take to leave before the process ends instead, and
// how often their threads are reminded meanwhile (a thread in a nested launch leaves only once it
// returns, one in a long call of a runtime library once a reminder finds it in its own code).
constexpr std::chrono::seconds kGrace{5};
constexpr std::chrono::milliseconds kReminder{10};

double timeout_from_environment() {
  const char* text = std::getenv("HOSTGPU_TIMEOUT");
  if (text == nullptr || text[0] == '\0') return 0;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end != '\0' || !(seconds >= 0) || seconds > 1e9) {
    std::fprintf(stderr, "hostgpu: HOSTGPU_TIMEOUT=%s is not a number of seconds; grids run without a timeout\n", text);
    return 0;
  }
  return seconds;
}

std::atomic<double>& timeout() {
  static std::atomic<double> t{timeout_from_environment()};
  return t;
}

// What the watchdog knows of a CPU thread that runs blocks: the grid and block it runs now.
// Slots are taken on a thread's first block and given back when it ends.
struct thread_slot {
  std::atomic<bool> taken{false};
  std::atomic<grid_watch*> watch{nullptr};
  std::atomic<uint64_t> linear{0};  // or kNestedBlock
  pthread_t thread{};
};
constexpr int kSlots = 4096;

struct watchdog_state {
  std::mutex mutex;  // the list, the watchdog's start, and slots given back (see signal_threads)
  std::condition_variable changed;
  grid_watch* head = nullptr;
  bool started = false;
  // When the watchdog looks next: a grid whose deadline is later needs no wake-up, so that a
  // launch costs a lock and no switch to the watchdog's thread.
  std::chrono::steady_clock::time_point wake_at = std::chrono::steady_clock::time_point::max();
  thread_slot slots[kSlots];
  std::atomic<int> high_water{0};
};
watchdog_state& state() {
  static watchdog_state* s = new watchdog_state();  // never destroyed: threads may outlive main
  return *s;
}

thread_local thread_slot* my_slot = nullptr;

struct slot_release {
  ~slot_release() {
    if (my_slot == nullptr) return;
    std::lock_guard<std::mutex> lock(state().mutex);
    my_slot->watch.store(nullptr, std::memory_order_relaxed);
    my_slot->taken.store(false, std::memory_order_release);
    my_slot = nullptr;
  }
};
thread_local slot_release releaser;

thread_slot* take_slot() {
  watchdog_state& s = state();
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!s.slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
    s.slots[i].thread = pthread_self();
    int seen = s.high_water.load(std::memory_order_relaxed);
    while (seen < i + 1 && !s.high_water.compare_exchange_weak(seen, i + 1, std::memory_order_relaxed)) {
    }
    (void)&releaser;  // constructs the thread's releaser, which gives the slot back at its exit
    return &s.slots[i];
  }
  return nullptr;  // untracked: its grid's timeout then ends the process after the grace period
}

int timeout_signal() { return SIGRTMIN + 5; }

[[noreturn]] void leave_kernel(kernel_context* k) {
  k->fault_address = 0;
  k->fault = timeout_fault;
  siglongjmp(*k->recover, 1);
}

// The code of the C and C++ runtime libraries (and of the sanitizers' that stand in for them): a
// thread interrupted there may hold one of their locks (stdio's, the allocator's) or be halfway
// through their data, so it is not taken out of its kernel until it is back in code of its own.
// Known once, before the handler is installed, for the handler to read.
struct code_range {
  uintptr_t lo, hi;
};
constexpr int kMaxLibraryRanges = 64;
code_range library_code[kMaxLibraryRanges];
int library_ranges = 0;

bool runtime_library(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  static const char* const prefixes[] = {"libc.so",     "libc-",         "ld-linux",  "ld64.so",  "libstdc++.so",
                                         "libgcc_s.so", "libpthread.so", "libdl.so",  "librt.so", "libasan.so",
                                         "libtsan.so",  "libubsan.so",   "liblsan.so"};
  for (const char* p : prefixes)
    if (std::strncmp(name, p, std::strlen(p)) == 0) return true;
  return false;
}

void find_library_code() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name == nullptr || !runtime_library(info->dlpi_name)) return 0;
        for (int i = 0; i < info->dlpi_phnum && library_ranges < kMaxLibraryRanges; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
          library_code[library_ranges++] = code_range{lo, lo + ph.p_memsz};
        }
        return 0;
      },
      nullptr);
}

bool in_library_code(uintptr_t pc) {
  for (int i = 0; i < library_ranges; ++i)
    if (pc >= library_code[i].lo && pc < library_code[i].hi) return true;
  return false;
}

// A thread that the timeout found inside a runtime library leaves when the library call it is in
// returns to its kernel's code, with whatever lock the call held given back: the return address
// of the outermost library frame is replaced by hostgpu_timeout_landing, found by unwinding from
// the interrupted context (glibc's _dl_find_object keeps that free of the loader's lock). Where
// the frames cannot be read, it is stepped instruction by instruction instead (the processor's
// trap flag) until it is back in its kernel's code; a call that takes too many steps (a long
// copy) is left to run, and the watchdog's reminders try again.
constexpr long kMaxSteps = 1L << 14;
constexpr greg_t kTrapFlag = 0x100;
__thread long steps_left = 0;
__thread volatile sig_atomic_t return_replaced = 0;

struct frame_walk {
  uintptr_t interrupted;  // the interrupted instruction: the walk starts at its frame
  bool started = false, in_library = false;
  uintptr_t* slot = nullptr;  // where the outermost library frame's return into the kernel is kept
  int frames = 0;
};

_Unwind_Reason_Code visit_frame(_Unwind_Context* context, void* arg) {
  frame_walk& w = *static_cast<frame_walk*>(arg);
  if (++w.frames > 128) return _URC_END_OF_STACK;
  int before = 0;
  const uintptr_t ip = _Unwind_GetIPInfo(context, &before);
  if (!w.started) {
    if (ip != w.interrupted) return _URC_NO_REASON;  // the handler's own frames
    w.started = true;
  }
  if (in_library_code(ip)) {
    w.in_library = true;
    return _URC_NO_REASON;
  }
  // The first frame of the kernel's code: the call it made pushed its return address just below
  // its stack pointer at the call, the frame address the unwinder gives it. Anything else (a
  // frame entered without a call) is left alone.
  uintptr_t* const slot = reinterpret_cast<uintptr_t*>(_Unwind_GetCFA(context) - sizeof(uintptr_t));
  if (w.in_library && *slot == ip) w.slot = slot;
  return _URC_END_OF_STACK;
}

bool replace_return_into_kernel(const ucontext_t* uc) {
  frame_walk w;
  w.interrupted = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  _Unwind_Backtrace(visit_frame, &w);
  if (w.slot == nullptr) return false;
  *w.slot = reinterpret_cast<uintptr_t>(&hostgpu_timeout_landing);
  return true;
}

void end_stepping(ucontext_t* uc) {
  uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  steps_left = 0;
}

// The kernel this thread runs, when a timeout of its grid may take it out of it now.
kernel_context* kernel_to_leave() {
  thread_slot* const slot = my_slot;
  grid_watch* const w = slot != nullptr ? slot->watch.load(std::memory_order_relaxed) : nullptr;
  if (w == nullptr || !w->timed_out.load(std::memory_order_acquire)) return nullptr;
  kernel_context* const k = running_kernel();
  return k != nullptr && k->recover != nullptr ? k : nullptr;
}

// Only async-signal-safe work here and in on_step: thread-local and atomic reads, the interrupted
// context. Inside runtime code the jump waits for leave_runtime; inside a runtime library, for the
// first instruction back in the kernel's code.
void on_timeout(int, siginfo_t*, void* context) {
  kernel_context* const k = kernel_to_leave();
  if (k == nullptr) return;
  ucontext_t* const uc = static_cast<ucontext_t*>(context);
  if (runtime_depth > 0) {
    timeout_deferred = 1;
    return;
  }
  if (in_library_code(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]))) {
    timeout_deferred = 1;  // a barrier reached first takes it out too
    if (return_replaced != 0 || steps_left != 0) return;
    if (replace_return_into_kernel(uc)) {
      return_replaced = 1;
    } else {
      steps_left = kMaxSteps;
      uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
    }
    return;
  }
  leave_kernel(k);
}

struct sigaction previous_trap;

void on_step(int sig, siginfo_t* info, void* context) {
  ucontext_t* const uc = static_cast<ucontext_t*>(context);
  if (steps_left == 0) {  // not a step of ours: the trap's own disposition
    sigaction(sig, &previous_trap, nullptr);
    if (info->si_code != TRAP_TRACE || (uc->uc_mcontext.gregs[REG_EFL] & kTrapFlag) == 0) raise(sig);
    return;
  }
  const bool inside = in_library_code(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]));
  if (inside && --steps_left > 0) return;
  end_stepping(uc);
  if (inside) return;
  kernel_context* const k = kernel_to_leave();
  if (k != nullptr && runtime_depth == 0) leave_kernel(k);
}

// Both handlers run with both signals blocked, unlike the fault handlers: a reminder that arrived
// at a handler's first instruction would otherwise find the thread in hostgpu's code, though the
// handler interrupted the C library, and take it out there. A thread they take out unblocks them
// again once it has landed (runtime_code_resumes).
void install(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, timeout_signal());
  sigaddset(&sa.sa_mask, SIGTRAP);
  sigaction(sig, &sa, previous);
}

void install_timeout_handler() {
  find_library_code();
  install(SIGTRAP, on_step, &previous_trap);
  install(timeout_signal(), on_timeout, nullptr);
}

void append_block(char* line, size_t size, const dim3& grid, uint64_t linear) {
  const size_t used = std::strlen(line);
  const uint64_t gx = grid.x, gy = grid.y;
  std::snprintf(line + used, size - used, "%s(%llu, %llu, %llu)", used > 0 ? ", " : "",
                static_cast<unsigned long long>(linear % gx), static_cast<unsigned long long>((linear / gx) % gy),
                static_cast<unsigned long long>(linear / (gx * gy)));
}

// The grid's line: the kernel, the timeout, the blocks still running.
void report_timeout(const grid_watch& w) {
  watchdog_state& s = state();
  char blocks[256] = "";
  int listed = 0, more = 0;
  const int slots = s.high_water.load(std::memory_order_relaxed);
  for (int i = 0; i < slots; ++i) {
    const thread_slot& slot = s.slots[i];
    if (slot.watch.load(std::memory_order_relaxed) != &w) continue;
    const uint64_t linear = slot.linear.load(std::memory_order_relaxed);
    if (linear == kNestedBlock) continue;
    if (listed < 8) {
      append_block(blocks, sizeof blocks, w.grid, linear);
      ++listed;
    } else {
      ++more;
    }
  }
  char tail[64] = "";
  if (more > 0) std::snprintf(tail, sizeof tail, " and %d more", more);
  const uint64_t seed = shuffle_seed();
  char shuffled[64] = "";
  if (seed != 0)
    std::snprintf(shuffled, sizeof shuffled, " (HOSTGPU_SHUFFLE=%llu)", static_cast<unsigned long long>(seed));
  std::fprintf(stderr, "hostgpu: kernel %s ran longer than HOSTGPU_TIMEOUT=%g s; blocks still running: %s%s%s\n",
               w.kernel, timeout().load(), listed > 0 ? blocks : "none", tail, shuffled);
  std::fflush(stderr);
}

// Called with the mutex held, so that no slot is given back (and its thread gone) meanwhile.
void signal_threads(const grid_watch& w) {
  watchdog_state& s = state();
  const int slots = s.high_water.load(std::memory_order_relaxed);
  for (int i = 0; i < slots; ++i) {
    thread_slot& slot = s.slots[i];
    if (slot.taken.load(std::memory_order_acquire) && slot.watch.load(std::memory_order_relaxed) == &w)
      pthread_kill(slot.thread, timeout_signal());
  }
}

[[noreturn]] void end_process(const char* kernel, const char* why) {
  std::fprintf(stderr, "hostgpu: kernel %s %s; the process ends\n", kernel, why);
  std::fflush(nullptr);
  _exit(124);
}

void watchdog_main() {
  watchdog_state& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    const clock_type::time_point now = clock_type::now();
    clock_type::time_point wake = clock_type::time_point::max();
    for (grid_watch* w = s.head; w != nullptr; w = w->next) {
      if (!w->timed_out.load(std::memory_order_relaxed)) {
        if (now < w->deadline) {
          wake = std::min(wake, w->deadline);
          continue;
        }
        set_sticky(cudaErrorLaunchTimeout);
        report_timeout(*w);
        if (!w->recover) end_process(w->kernel, "was ended by its timeout outside guarded mode");
        w->timed_out.store(true, std::memory_order_release);
      }
      if (now > w->deadline + kGrace) end_process(w->kernel, "did not leave its blocks within 5 s of its timeout");
      signal_threads(*w);
      wake = std::min(wake, now + kReminder);
    }
    s.wake_at = wake;
    if (wake == clock_type::time_point::max()) {
      s.changed.wait(lock);
    } else {
      s.changed.wait_until(lock, wake);
    }
  }
}

}  // namespace

double watchdog_timeout() { return timeout().load(std::memory_order_relaxed); }
void set_watchdog_timeout(double seconds) { timeout().store(seconds > 0 ? seconds : 0, std::memory_order_relaxed); }

void watch_grid(grid_watch* w) {
  watchdog_state& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.started) {
    install_timeout_handler();
    std::thread(watchdog_main).detach();
    s.started = true;
  }
  w->next = s.head;
  s.head = w;
  if (w->deadline < s.wake_at) {
    s.wake_at = w->deadline;
    s.changed.notify_one();
  }
}

void unwatch_grid(grid_watch* w) {
  watchdog_state& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (grid_watch** p = &s.head; *p != nullptr; p = &(*p)->next) {
    if (*p == w) {
      *p = w->next;
      break;
    }
  }
}

void note_running_block(grid_watch* w, uint64_t linear) {
  if (my_slot == nullptr) {
    if (w == nullptr) return;
    my_slot = take_slot();
    if (my_slot == nullptr) return;
  }
  my_slot->linear.store(linear, std::memory_order_relaxed);
  my_slot->watch.store(w, std::memory_order_release);
}

grid_watch* running_watch() { return my_slot != nullptr ? my_slot->watch.load(std::memory_order_relaxed) : nullptr; }

void take_deferred_timeout() {
  timeout_deferred = 0;
  grid_watch* const w = running_watch();
  kernel_context* const k = running_kernel();
  if (w != nullptr && w->timed_out.load(std::memory_order_acquire) && k != nullptr && k->recover != nullptr)
    leave_kernel(k);
}

void runtime_code_resumes() {
  runtime_depth = 1;
  timeout_deferred = 0;
  return_replaced = 0;
  steps_left = 0;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, timeout_signal());
  sigaddset(&signals, SIGTRAP);
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void runtime_code_ends() {
  runtime_depth = 0;
  timeout_deferred = 0;
  return_replaced = 0;
}

}  // namespace hostgpu::detail

// The grid timed out while its kernel was inside a library call, which has now returned: the
// thread is in its kernel's code, with nothing of the library's held.
extern "C" __attribute__((used)) void hostgpu_leave_after_library_call() {
  using namespace hostgpu::detail;
  kernel_context* const k = running_kernel();
  if (k == nullptr || k->recover == nullptr) std::abort();  // a landing is set only in a kernel
  leave_kernel(k);
}
