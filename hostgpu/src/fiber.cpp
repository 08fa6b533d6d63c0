#include "fiber.hpp"

#include <cstdint>
#include <cstring>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define HOSTGPU_ASAN 1
#else
#define HOSTGPU_ASAN 0
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define HOSTGPU_TSAN 1
#else
#define HOSTGPU_TSAN 0
#endif

#if !defined(__x86_64__)
#error "hostgpu's fibers switch stacks with x86-64 code"
#endif

// hostgpu_switch_stack(void** save_sp, void* new_sp): pushes the general registers the System V
// ABI makes a callee preserve, saves the stack pointer, loads the other one and pops the same from
// there. The SSE and x87 control words are not switched: the threads of a block share the CPU
// thread's floating-point environment, as they share its thread-local storage (a fiber that
// started with the default words computed otherwise than the thread on the CPU thread's own
// stack where the program had set flush-to-zero, and switching them cost a tenth of a switch).
// hostgpu_fiber_start is where a fresh stack's first switch lands: r12 holds the entry function
// and r13 its argument.
asm(R"(
.text
.globl hostgpu_switch_stack
.type hostgpu_switch_stack,@function
hostgpu_switch_stack:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
.size hostgpu_switch_stack,.-hostgpu_switch_stack

.globl hostgpu_fiber_start
.type hostgpu_fiber_start,@function
hostgpu_fiber_start:
  movq %r13, %rdi
  callq *%r12
  ud2
.size hostgpu_fiber_start,.-hostgpu_fiber_start
.section .note.GNU-stack,"",@progbits
.text
)");

extern "C" void hostgpu_fiber_start();

namespace hostgpu::detail {

__thread const context* running_context = nullptr;

namespace {

// As much local memory as a GPU thread may have, and more for the sanitizers' larger frames.
constexpr size_t kStackBytes = (HOSTGPU_ASAN || HOSTGPU_TSAN ? 1024 : 512) * 1024;
constexpr size_t kSignalStackBytes = 64 * 1024;
constexpr size_t kColours = 64, kColourBytes = 64;  // see prepare_fiber

// The thread's alternate signal stack, released when the thread ends.
struct signal_stack {
  void* mapping = nullptr;
  ~signal_stack() {
    if (mapping == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mapping, kSignalStackBytes);
  }
};
thread_local signal_stack own_signal_stack;
thread_local bool signal_stack_checked = false;

// Where the previous switch came from, so that the context switched to can record that stack's
// extent (the sanitizers report it only to the context that arrives).
#if HOSTGPU_ASAN || HOSTGPU_TSAN
thread_local context* switched_from = nullptr;
#endif

void arrived(context* self) {
  if (self != nullptr) running_context = self;
#if HOSTGPU_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(self != nullptr ? self->asan_fake_stack : nullptr, &bottom, &size);
  if (switched_from != nullptr && switched_from->stack_bottom == nullptr) {
    switched_from->stack_bottom = bottom;
    switched_from->stack_size = size;
  }
#else
  (void)self;
#endif
}

}  // namespace

fiber::~fiber() {
#if HOSTGPU_TSAN
  if (ctx.tsan_fiber != nullptr) __tsan_destroy_fiber(ctx.tsan_fiber);
#endif
  if (mapping != nullptr) munmap(mapping, mapping_size);
}

void retire_fiber(fiber* f) {
#if HOSTGPU_TSAN
  if (f->ctx.tsan_fiber != nullptr) __tsan_destroy_fiber(f->ctx.tsan_fiber);
  f->ctx.tsan_fiber = nullptr;
  f->parked = false;
#else
  (void)f;
#endif
}

void forget_abandoned_frames(const fiber& f, const void* frame) {
#if HOSTGPU_ASAN
  const char* const bottom = static_cast<const char*>(f.ctx.stack_bottom);
  const char* const top = static_cast<const char*>(frame);
  if (top > bottom && top <= bottom + f.ctx.stack_size)
    ASAN_UNPOISON_MEMORY_REGION(bottom, static_cast<size_t>(top - bottom));
#else
  (void)f;
  (void)frame;
#endif
}

bool prepare_fiber(fiber* f, void (*entry)(void*), void* arg) {
  if (f->mapping == nullptr) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = kStackBytes + kColours * kColourBytes;
    void* m = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    f->mapping = static_cast<char*>(m);
    f->mapping_size = bytes + page;
    mprotect(m, page, PROT_NONE);  // an overflow faults instead of running into other memory
    f->ctx.guard = reinterpret_cast<uintptr_t>(m);
    f->ctx.stack_bottom = f->mapping + page;
    f->ctx.stack_size = bytes;
    // Stacks start at different offsets within a page (each still has kStackBytes), so that the
    // few lines each fiber's switches touch fall in different sets of the L1 cache instead of all
    // in the same few.
    static thread_local unsigned stacks_made = 0;
    f->colour = (stacks_made++ % kColours) * kColourBytes;
  }
#if HOSTGPU_TSAN
  if (f->ctx.tsan_fiber == nullptr) f->ctx.tsan_fiber = __tsan_create_fiber(0);
#endif
#if HOSTGPU_ASAN
  // A context abandoned mid-kernel (a fault, a barrier not all threads reach) left its frames'
  // poison behind.
  ASAN_UNPOISON_MEMORY_REGION(f->ctx.stack_bottom, f->ctx.stack_size);
#endif
  // The first switch pops r15 to rbp, then returns into hostgpu_fiber_start with the stack
  // 16-byte aligned, so that its call finds the alignment the ABI promises.
  uintptr_t top = reinterpret_cast<uintptr_t>(f->ctx.stack_bottom) + f->ctx.stack_size - f->colour;
  top &= ~uintptr_t(15);
  uint64_t* sp = reinterpret_cast<uint64_t*>(top);
  *--sp = reinterpret_cast<uint64_t>(&hostgpu_fiber_start);
  *--sp = 0;                                  // rbp
  *--sp = 0;                                  // rbx
  *--sp = reinterpret_cast<uint64_t>(entry);  // r12
  *--sp = reinterpret_cast<uint64_t>(arg);    // r13
  *--sp = 0;                                  // r14
  *--sp = 0;                                  // r15
  f->ctx.sp = sp;
  f->parked = false;
  return true;
}

size_t fiber_stack_bytes() { return kStackBytes; }

bool fiber_stack_overflowed(uintptr_t addr, uintptr_t sp) {
  const context* const c = running_context;
  if (c == nullptr || c->guard == 0) return false;
  const uintptr_t guard = c->guard, bottom = reinterpret_cast<uintptr_t>(c->stack_bottom);
  return (addr >= guard && addr < bottom) || sp < bottom;
}

void ensure_signal_stack() {
  if (signal_stack_checked) return;
  signal_stack_checked = true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;  // a sanitizer's
  void* m = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = m;
  ss.ss_size = kSignalStackBytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(m, kSignalStackBytes);
    return;
  }
  own_signal_stack.mapping = m;
}

void adopt_current_thread(context* c) {
#if HOSTGPU_TSAN
  c->tsan_fiber = __tsan_get_current_fiber();
#else
  (void)c;
#endif
}

#if HOSTGPU_ASAN || HOSTGPU_TSAN
void switch_context(context* from, context* to, bool finishing) {
  running_context = to;
#if HOSTGPU_ASAN
  __sanitizer_start_switch_fiber(finishing ? nullptr : &from->asan_fake_stack, to->stack_bottom, to->stack_size);
#else
  (void)finishing;
#endif
#if HOSTGPU_TSAN
  __tsan_switch_to_fiber(to->tsan_fiber, 0);  // the switch orders what either side did
#endif
  switched_from = from;
  hostgpu_switch_stack(&from->sp, to->sp);
  arrived(from);
}
#endif

// A fiber's first instructions: what switch_context would have done after the switch.
void fiber_arrived(context* self) { arrived(self); }

}  // namespace hostgpu::detail
