// How a typed kernel launch reaches the pool. Part of hostgpu/hostgpu.hpp; not included alone.
#pragma once

#ifndef HOSTGPU_HOSTGPU_HPP_INSIDE
#error "include hostgpu/hostgpu.hpp, not hostgpu/detail/launch.hpp"
#endif

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace hostgpu {

// What a launch gives besides the grid: the kernel's name for error lines, the dynamic shared
// memory per block, the stream. Streams run in order on the host: a launch on any of them has
// finished when it returns, a valid schedule of every stream.
struct launch_options {
  const char* name = "(unnamed)";
  size_t shared_bytes = 0;
  cudaStream_t stream = nullptr;
  size_t shared_limit = 48 * 1024;  // the kernel's: cudaFuncSetAttribute may raise it
  // The kernel compiled into thread loops (see hostcu): block_body(ctx) runs a whole block, with
  // the block's indices set, where the checks and the modes allow; null: none.
  void (*block_body)(const void* ctx) = nullptr;
  const char* fiber_reason = nullptr;  // without one: why hostcu did not compile the kernel
};

// Runs body(ctx) once for every (block, thread) pair of the grid, with the index variables set.
// Blocks are spread over the worker pool; the threads of one block run on one worker. Returns
// when the whole grid has finished. An invalid configuration runs nothing and leaves
// cudaErrorInvalidConfiguration pending; more dynamic shared memory than options.shared_limit,
// cudaErrorInvalidValue; an unknown stream, cudaErrorInvalidResourceHandle. In guarded mode each
// of the n pointer parameters that is neither null, device memory nor pinned host memory is named
// once per kernel on standard error (a GPU faults if it is dereferenced); the grid runs.
void run_grid(dim3 grid, dim3 block, void (*body)(const void* ctx), const void* ctx, const launch_options& options,
              const void* const* pointers, size_t n);
void run_grid(dim3 grid, dim3 block, void (*body)(const void* ctx), const void* ctx);

namespace detail {

// The number of parameters of a function type (0 for anything else, which stops the build elsewhere).
template <class F>
constexpr size_t arity = 0;
template <class... P>
constexpr size_t arity<void(P...)> = sizeof...(P);

template <class T>
constexpr bool is_data_pointer = std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>;

template <class T>
void note_pointer(const T& v, const void** out, size_t* n) {
  if constexpr (is_data_pointer<T>) out[(*n)++] = const_cast<const void*>(static_cast<const volatile void*>(v));
}

}  // namespace detail

template <class... P>
class launch_t {
 public:
  launch_t(void (*kernel)(P...), dim3 grid, dim3 block, const launch_options& options)
      : kernel_(kernel), grid_(grid), block_(block), options_(options) {
    options_.shared_limit = detail::kernel_shared_limit(reinterpret_cast<const void*>(kernel));
  }

  // Arguments are converted to the kernel's parameter types once, as a real launch copies them;
  // every kernel thread then receives its own copy of each parameter.
  template <class... A>
  void operator()(A&&... args) const {
    static_assert(sizeof...(A) == sizeof...(P), "kernel launched with the wrong number of arguments");
    const frame f{kernel_, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
    const void* pointers[sizeof...(P) + 1] = {};
    size_t n = 0;
    std::apply([&](const auto&... p) { (detail::note_pointer(p, pointers, &n), ...); }, f.params);
    run_grid(grid_, block_, &invoke, &f, options_, pointers, n);
  }

 private:
  struct frame {
    void (*kernel)(P...);
    std::tuple<std::decay_t<P>...> params;
  };
  static void invoke(const void* ctx) {
    const frame* f = static_cast<const frame*>(ctx);
    std::apply(f->kernel, f->params);
  }

  void (*kernel_)(P...);
  dim3 grid_, block_;
  launch_options options_;
};

// kernel<<<grid, block, shared_bytes, stream>>>: launch(kernel, grid, block, ...)(args...).
template <class... P>
launch_t<P...> launch(void (*kernel)(P...), dim3 grid, dim3 block, size_t shared_bytes = 0,
                      cudaStream_t stream = nullptr) {
  return launch_t<P...>(kernel, grid, block, launch_options{"(unnamed)", shared_bytes, stream});
}

// The launch a .cu file's kernel<<<grid, block, shared, stream>>>(args) becomes on the host
// backend (see hostcu): body calls the kernel by name with a thread's copy of the arguments, so
// that template arguments are deduced and defaulted parameters filled in, as nvcc does. Where
// hostcu compiled the kernel into thread loops, block_body calls that form the same way, once a
// block.
template <class Body, class BlockBody = std::nullptr_t>
class call_launch_t {
 public:
  call_launch_t(const char* name, Body body, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                BlockBody block_body = nullptr)
      : body_(body), block_body_(block_body), grid_(grid), block_(block), options_{name, shared_bytes, stream} {}

  void set_shared_limit(size_t bytes) { options_.shared_limit = bytes; }

  // Why the kernel runs its threads as fibers, for HOSTGPU_VERBOSE: hostcu's reason (static text).
  call_launch_t fibers_because(const char* reason) const {
    call_launch_t launch = *this;
    launch.options_.fiber_reason = reason;
    return launch;
  }

  template <class... A>
  void operator()(A&&... args) const {
    const frame<std::decay_t<A>...> f{&body_, &block_body_, std::tuple<std::decay_t<A>...>(std::forward<A>(args)...)};
    const void* pointers[sizeof...(A) + 1] = {};
    size_t n = 0;
    std::apply([&](const auto&... p) { (detail::note_pointer(p, pointers, &n), ...); }, f.params);
    launch_options options = options_;
    if constexpr (!std::is_same_v<BlockBody, std::nullptr_t>) options.block_body = &invoke_block<std::decay_t<A>...>;
    run_grid(grid_, block_, &invoke<std::decay_t<A>...>, &f, options, pointers, n);
  }

 private:
  template <class... T>
  struct frame {
    const Body* body;
    const BlockBody* block_body;
    std::tuple<T...> params;
  };
  template <class... T>
  static void invoke(const void* ctx) {
    const frame<T...>* f = static_cast<const frame<T...>*>(ctx);
    std::apply(*f->body, f->params);
  }
  template <class... T>
  static void invoke_block(const void* ctx) {
    const frame<T...>* f = static_cast<const frame<T...>*>(ctx);
    if constexpr (!std::is_same_v<BlockBody, std::nullptr_t>) std::apply(*f->block_body, f->params);
  }

  Body body_;
  BlockBody block_body_;
  dim3 grid_, block_;
  launch_options options_;
};

template <class Body>
call_launch_t<Body> launch_call(const char* name, Body body, dim3 grid, dim3 block, size_t shared_bytes = 0,
                                cudaStream_t stream = nullptr) {
  return call_launch_t<Body>(name, body, grid, block, shared_bytes, stream);
}

// The same where hostcu could name the kernel the call reaches: the limits cudaFuncSetAttribute
// set for it (its dynamic shared memory) hold.
template <class Body>
call_launch_t<Body> launch_call_at(const void* kernel, const char* name, Body body, dim3 grid, dim3 block,
                                   size_t shared_bytes = 0, cudaStream_t stream = nullptr) {
  call_launch_t<Body> launch(name, body, grid, block, shared_bytes, stream);
  launch.set_shared_limit(detail::kernel_shared_limit(kernel));
  return launch;
}

// The same for a kernel hostcu compiled into thread loops: block_body calls that form. kernel may
// be null where hostcu could not name it.
template <class Body, class BlockBody>
call_launch_t<Body, BlockBody> launch_compiled(const void* kernel, const char* name, Body body, BlockBody block_body,
                                               dim3 grid, dim3 block, size_t shared_bytes = 0,
                                               cudaStream_t stream = nullptr) {
  call_launch_t<Body, BlockBody> launch(name, body, grid, block, shared_bytes, stream, block_body);
  if (kernel != nullptr) launch.set_shared_limit(detail::kernel_shared_limit(kernel));
  return launch;
}

// The same with the kernel's name for hostgpu's error lines; VV_LAUNCH passes its spelling.
template <class... P>
launch_t<P...> launch_named(const char* name, void (*kernel)(P...), dim3 grid, dim3 block, size_t shared_bytes = 0,
                            cudaStream_t stream = nullptr) {
  return launch_t<P...>(kernel, grid, block, launch_options{name, shared_bytes, stream});
}

namespace detail {

// The launch's error, returned as cudaLaunchKernel returns it: the error pending before the launch
// is taken aside (begin) and left pending again after a launch that left none (end).
cudaError_t begin_launch_status();
cudaError_t end_launch_status(cudaError_t before);

// kernel(args[0], args[1], ...), each args[i] the address of the i-th argument, as
// cudaLaunchKernel takes them. A cooperative launch must have every block resident at once.
template <class... P, size_t... I>
cudaError_t launch_from_addresses(void (*kernel)(P...), dim3 grid, dim3 block, void** args, size_t shared_bytes,
                                  cudaStream_t stream, bool cooperative, std::index_sequence<I...>) {
  if (kernel == nullptr || (sizeof...(P) > 0 && args == nullptr)) return fail(cudaErrorInvalidDeviceFunction);
  if (cooperative) {
    int per_multiprocessor = 0;
    const int threads = int(block.x * block.y * block.z);
    if (const cudaError_t e =
            resident_blocks(&per_multiprocessor, reinterpret_cast<const void*>(kernel), threads, shared_bytes))
      return e;
    if (uint64_t(grid.x) * grid.y * grid.z > uint64_t(per_multiprocessor) * uint64_t(pool_size()))
      return fail(cudaErrorCooperativeLaunchTooLarge);
  }
  const cudaError_t before = begin_launch_status();
  launch_t<P...>(kernel, grid, block,
                 launch_options{"(unnamed)", shared_bytes, stream})(*static_cast<std::decay_t<P>*>(args[I])...);
  return end_launch_status(before);
}

}  // namespace detail
}  // namespace hostgpu

namespace hostgpu::detail {
// cudaLaunchKernel and cudaLaunchCooperativeKernel: a kernel cast to void* (the C interface's
// form) stops the build, its parameters' types being unknown here.
template <class F>
cudaError_t launch_through_call(F* kernel, dim3 grid, dim3 block, void** args, size_t shared_bytes, cudaStream_t stream,
                                bool cooperative) {
  if constexpr (std::is_function_v<F>) {
    return launch_from_addresses(kernel, grid, block, args, shared_bytes, stream, cooperative,
                                 std::make_index_sequence<arity<F>>());
  } else {
    kernel_address(kernel);  // stops the build
    return cudaErrorInvalidDeviceFunction;
  }
}
}  // namespace hostgpu::detail

// A launch through the runtime's call: args holds the address of each argument.
template <class F>
cudaError_t cudaLaunchKernel(F* kernel, dim3 grid, dim3 block, void** args, size_t shared_bytes = 0,
                             cudaStream_t stream = nullptr) {
  return hostgpu::detail::launch_through_call(kernel, grid, block, args, shared_bytes, stream, false);
}
// The same, for a grid whose blocks are all resident at once (one per CPU thread of the pool);
// a larger grid is cudaErrorCooperativeLaunchTooLarge and does not run.
template <class F>
cudaError_t cudaLaunchCooperativeKernel(F* kernel, dim3 grid, dim3 block, void** args, size_t shared_bytes = 0,
                                        cudaStream_t stream = nullptr) {
  return hostgpu::detail::launch_through_call(kernel, grid, block, args, shared_bytes, stream, true);
}
