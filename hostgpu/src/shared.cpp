#include "shared.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "registry.hpp"

namespace hostgpu::detail {
namespace {

constexpr unsigned char kCanary = 0xC7;
// Bytes below a static variable's start whose canaries are checked when a block ends: every
// block checks every variable its CPU thread has, so the check stays short; an underrun further
// down reaches only the variable's own pages.
constexpr size_t kStaticChecked = 256;

struct static_variable {
  const void* plain;  // the thread-local storage the declaration also made: the variable's key
  const char* name;
  guarded_region region;
};

// This CPU thread's static shared variables, as blocks of every kernel it ran declared them. A
// variable keeps its place while the thread lives: the declaration reaches it through a
// thread-local reference made once.
thread_local std::vector<std::unique_ptr<static_variable>> static_variables;

}  // namespace

bool guarded_region::place(size_t bytes, size_t align) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  align = std::min(std::max<size_t>(align, 1), page);
  const size_t rounded = (bytes + align - 1) / align * align;
  const size_t data = std::max((rounded + page - 1) / page * page, page);
  if (map_ == nullptr || data_ != data) {
    release();
    void* m = mmap(nullptr, data + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    if (mprotect(static_cast<char*>(m) + page, data, PROT_READ | PROT_WRITE) != 0) {
      munmap(m, data + 2 * page);
      return false;
    }
    map_ = static_cast<unsigned char*>(m);
    data_ = data;
    page_ = page;
  }
  bytes_ = bytes;
  rounded_ = rounded;
  start_ = map_ + page_ + data_ - rounded;
  restore_canaries();
  return true;
}

void guarded_region::restore_canaries() {
  std::memset(map_ + page_, kCanary, static_cast<size_t>(start_ - (map_ + page_)));
  std::memset(start_ + bytes_, kCanary, rounded_ - bytes_);
}

const unsigned char* guarded_region::damaged(size_t below) const {
  const unsigned char* low = map_ + page_;
  if (static_cast<size_t>(start_ - low) > below) low = start_ - below;
  for (const unsigned char* p = low; p < start_; ++p)
    if (*p != kCanary) return p;
  for (const unsigned char* p = start_ + bytes_; p < start_ + rounded_; ++p)
    if (*p != kCanary) return p;
  return nullptr;
}

void guarded_region::describe(block_failure* f, const char* name) const {
  f->shared_base = reinterpret_cast<uintptr_t>(start_);
  f->shared_bytes = bytes_;
  f->shared_name = name;
  f->guard_low = reinterpret_cast<uintptr_t>(map_);
  f->guard_high = reinterpret_cast<uintptr_t>(map_ + data_ + 2 * page_);
}

void guarded_region::release() {
  if (map_ != nullptr) munmap(map_, data_ + 2 * page_);
  map_ = nullptr;
}

bool static_shared_intact(block_failure* f) {
  for (const auto& v : static_variables) {
    if (const unsigned char* damage = v->region.damaged(kStaticChecked)) {
      v->region.describe(f, v->name);
      f->address = reinterpret_cast<uintptr_t>(damage);
      f->shared_canary = true;
      v->region.restore_canaries();
      return false;
    }
  }
  return true;
}

bool name_static_shared_fault(uintptr_t address, block_failure* f) {
  for (const auto& v : static_variables) {
    if (v->region.guards(address)) {
      v->region.describe(f, v->name);
      return true;
    }
  }
  return false;
}

bool find_static_shared(uintptr_t address, uintptr_t* base, size_t* bytes, const char** name) {
  for (const auto& v : static_variables) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(v->region.start());
    if (address - start < v->region.bytes()) {
      *base = start;
      *bytes = v->region.bytes();
      *name = v->name;
      return true;
    }
  }
  return false;
}

void* static_shared_copy(void* plain, size_t bytes, size_t align, const char* name) {
  if (!guarded()) return plain;
  for (const auto& v : static_variables)
    if (v->plain == plain) return v->region.start();
  auto v = std::make_unique<static_variable>();
  v->plain = plain;
  v->name = name;
  if (!v->region.place(bytes, align)) return plain;  // no mapping to be had: unchecked, as outside guarded mode
  void* const start = v->region.start();
  static_variables.push_back(std::move(v));
  return start;
}

}  // namespace hostgpu::detail
