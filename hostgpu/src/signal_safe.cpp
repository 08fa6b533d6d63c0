#include "signal_safe.hpp"

#include <unistd.h>

namespace hostgpu::detail {

signal_safe_line& signal_safe_line::text(const char* s) {
  while (*s != '\0' && n_ + 1 < sizeof buf_) buf_[n_++] = *s++;
  return *this;
}

signal_safe_line& signal_safe_line::hex(uintptr_t v) {
  char digits[2 + 2 * sizeof v + 1];
  size_t i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    digits[--i] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  digits[--i] = 'x';
  digits[--i] = '0';
  return text(digits + i);
}

signal_safe_line& signal_safe_line::dec(uint64_t v) {
  char digits[24];
  size_t i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return text(digits + i);
}

void signal_safe_line::emit() {
  buf_[n_++] = '\n';
  size_t done = 0;
  while (done < n_) {
    const ssize_t w = write(STDERR_FILENO, buf_ + done, n_ - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  n_ = 0;
}

}  // namespace hostgpu::detail
