// A line assembled without allocation or locks and written with one write(2): usable inside a
// signal handler, where stdio and the heap are not.
#pragma once
#include "private.hpp"

#include <cstddef>
#include <cstdint>

namespace hostgpu::detail {

class signal_safe_line {
 public:
  signal_safe_line& text(const char* s);
  signal_safe_line& hex(uintptr_t v);
  signal_safe_line& dec(uint64_t v);
  // Appends a newline and writes the line to standard error.
  void emit();
  // The line so far, as a C string (for a message written elsewhere).
  const char* view() {
    buf_[n_] = '\0';
    return buf_;
  }

 private:
  char buf_[512];
  size_t n_ = 0;
};

}  // namespace hostgpu::detail
