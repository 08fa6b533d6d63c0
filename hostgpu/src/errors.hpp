// The runtime's error model: a failing call leaves its code pending on the calling host thread
// until cudaGetLastError reads it; a fault inside a kernel is sticky, for every thread, until the
// test hook resets the runtime, as a GPU context is lost until it is recreated.
#pragma once
#include "private.hpp"

#include "hostgpu/hostgpu.hpp"

namespace hostgpu::detail {

// Leaves code pending on the calling thread and returns it.
cudaError_t fail(cudaError_t code);

// The pending error of the calling thread, read and cleared; the sticky error takes precedence.
cudaError_t take_pending();
cudaError_t peek_pending();

// Makes code the sticky error, unless one is set already; true when this call set it.
bool set_sticky(cudaError_t code);
// cudaSuccess, or the sticky error (which is then also left pending on the calling thread).
cudaError_t sticky_check();
void clear_errors();

// The device the calling thread works on: its selection while that device exists, else 0.
int current_device();
void select_device(int device);
void reset_device();

}  // namespace hostgpu::detail
