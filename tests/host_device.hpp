// One host-versus-device harness for functions written once for both processors. A case functor
// (a struct with VV_HD void operator()(int t, Record* r) const) computes the record of case t;
// the harness computes every record in a host loop and in a kernel, one GPU thread per case.
//
//   run_and_compare<Record>(f, n, compare): compare(host, device) for each case.
//   check_host_and_device<Record>(f, n, check): check(t, record, on_device) on the host's record
//     and the kernel's, for known answers that a GPU must give too (on_device says which, for a
//     tolerance that allows a GPU's own rounding).
//
// Tolerances, per type: integers and bit-exact results compare equal (same_bits); floating-point
// results may differ by close() units in the last place of the larger magnitude (or of 1 below
// 1), since a GPU fuses multiply-adds and rounds its math functions its own way.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "test_support.hpp"

namespace vvtest {

// The case functor of a function written for both processors, void record(int t, Record* r).
template <class Record, void (*Record_fn)(int, Record*)>
struct case_of {
  VV_HD void operator()(int t, Record* r) const { Record_fn(t, r); }
};

template <class Record, class F>
__global__ void case_records_kf(F f, Record* out, int n) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t < n) f(t, &out[t]);
}

template <class Record, class F>
std::vector<Record> host_records(const F& f, int n) {
  std::vector<Record> out(n);
  for (int t = 0; t < n; ++t) f(t, &out[t]);
  return out;
}

template <class Record, class F>
std::vector<Record> device_records(const F& f, int n) {
  std::vector<Record> out(n);
  device_buffer<Record> d(n);
  EXPECT_NE(d.ptr, nullptr) << "device buffer of " << n << " records";
  if (d.ptr == nullptr) return out;
  void (*const kernel)(F, Record*, int) = case_records_kf<Record, F>;  // a name without commas
  VV_LAUNCH(kernel, (n + 127) / 128, 128)(f, d.ptr, n);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  d.to_host(out.data());
  return out;
}

template <class Record, class F, class Compare>
void run_and_compare(const F& f, int n, const Compare& compare) {
  const std::vector<Record> host = host_records<Record>(f, n), device = device_records<Record>(f, n);
  for (int t = 0; t < n && !::testing::Test::HasFatalFailure(); ++t) {
    SCOPED_TRACE(::testing::Message() << "case " << t);
    compare(host[t], device[t]);
  }
}

template <class Record, class F, class Check>
void check_host_and_device(const F& f, int n, const Check& check) {
  const std::vector<Record> host = host_records<Record>(f, n), device = device_records<Record>(f, n);
  for (int t = 0; t < n && !::testing::Test::HasFatalFailure(); ++t) {
    {
      SCOPED_TRACE(::testing::Message() << "host loop, case " << t);
      check(t, host[t], false);
    }
    SCOPED_TRACE(::testing::Message() << "kernel, case " << t);
    check(t, device[t], true);
  }
}

// The units in the last place a device result may differ by, per type: none for integers.
template <class T>
struct tolerance {
  static constexpr int ulps = 0;
};
template <>
struct tolerance<float> {
  static constexpr int ulps = 128;
};
template <>
struct tolerance<double> {
  static constexpr int ulps = 8192;
};

template <class T>
::testing::AssertionResult same_bits(T host, T device) {
  bool same = false;
  if constexpr (std::is_floating_point_v<T>) {
    same = bits(host) == bits(device);
  } else {
    same = host == device;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "host " << host << " device " << device << " (bits differ)";
}

// Equal, both NaN, or within ulps units in the last place of max(|host|, |device|, 1).
template <class T>
::testing::AssertionResult close(T host, T device, double ulps = tolerance<T>::ulps) {
  if constexpr (std::is_floating_point_v<T>) {
    if (host == device || (std::isnan(host) && std::isnan(device))) return ::testing::AssertionSuccess();
    const T scale = std::fmax(T(1), std::fmax(std::fabs(host), std::fabs(device)));
    if (std::fabs(host - device) <= ulps * std::numeric_limits<T>::epsilon() * scale)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "host " << host << " device " << device << " beyond " << ulps << " ulps";
  } else {
    return same_bits(host, device);
  }
}

}  // namespace vvtest
