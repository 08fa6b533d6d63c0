// The curarray ragged array and its GPU mirror.
#include <string>
#include <vector>

#include "alloc_faults.hpp"
#include "test_support.hpp"

namespace {

using vevorez::curarray;
using namespace vevorez;

// Adds delta to every element of every row, through the mirror.
__global__ void add_kf(curarray<int>* dq, int delta) {
  const int S = blockDim.x * gridDim.x;
  for (int r = blockIdx.x * blockDim.x + threadIdx.x; r < dq->Narrays; r += S)
    for (int j = 0; j < dq->Narr[r]; ++j) dq->devarrays[r][j] += delta;
}

// Records each row's length as the device sees it.
__global__ void lengths_kf(curarray<int>* dq, int* out) {
  const int S = blockDim.x * gridDim.x;
  for (int r = blockIdx.x * blockDim.x + threadIdx.x; r < dq->Narrays; r += S) out[r] = dq->Narr[r];
}

std::vector<int> device_lengths(curarray<int>* q) {
  vvtest::device_buffer<int> d(q->Narrays);
  VV_LAUNCH(lengths_kf, 4, 8)(q->devptr, d.ptr);
  cudaDeviceSynchronize();
  std::vector<int> out(q->Narrays);
  d.to_host(out.data());
  return out;
}

void fill_row(curarray<int>* q, int row, int base) {
  for (int j = 0; j < q->Narr[row]; ++j) q->hostarrays[row][j] = base + j;
}

class Curarray : public vvtest::DeviceTest {};

TEST_F(Curarray, NewArrayHasEmptyRowsOnTheCurrentDevice) {
  curarray<int>* q = curarray_new<int>(7);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Narrays, 7);
  EXPECT_EQ(q->device, 0);
  EXPECT_EQ(q->devptr, nullptr);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(q->Narr[i], 0);
    EXPECT_EQ(q->hostarrays[i], nullptr);
    EXPECT_EQ(q->devarrays[i], nullptr);
  }
  EXPECT_EQ(curarray_delete(q), 1);
  EXPECT_EQ(curarray_new<int>(-1), nullptr);
  curarray<int>* empty = curarray_new<int>(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(curarray_device_new(empty), 1);
  EXPECT_EQ(curarray_push(empty), 1);
  EXPECT_EQ(curarray_pull(empty), 1);
  EXPECT_EQ(curarray_delete(empty), 1);
}

TEST_F(Curarray, NewArrayReleasesEverythingWhenAnAllocationFails) {
  for (int k = 1; k <= 4; ++k) {
    vvtest::fail_nth_nothrow_new(k);
    EXPECT_EQ(curarray_new<int>(10), nullptr) << k;  // leaks would show under the sanitizer
  }
  vvtest::fail_nth_nothrow_new(0);
}

TEST_F(Curarray, ResizeGrowShrinkZeroAndOutOfRange) {
  curarray<int>* q = curarray_new<int>(3);
  ASSERT_EQ(curarray_resize(q, 0, 4), 1);
  fill_row(q, 0, 10);
  ASSERT_EQ(curarray_resize(q, 0, 6), 1);  // grow keeps and zeroes
  const int grown[6] = {10, 11, 12, 13, 0, 0};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(q->hostarrays[0][j], grown[j]);
  ASSERT_EQ(curarray_resize(q, 0, 2), 1);  // shrink keeps the first
  EXPECT_EQ(q->Narr[0], 2);
  EXPECT_EQ(q->hostarrays[0][1], 11);
  ASSERT_EQ(curarray_resize(q, 0, 0), 1);
  EXPECT_EQ(q->hostarrays[0], nullptr);
  EXPECT_EQ(q->Narr[0], 0);
  ASSERT_EQ(curarray_resize(q, 1, -5), 1);
  EXPECT_EQ(q->Narr[1], 0);
  EXPECT_EQ(curarray_resize(q, 3, 5), 0);
  EXPECT_EQ(curarray_resize(q, -1, 5), 0);
  ASSERT_EQ(curarray_resize(q, 2, 3), 1);
  fill_row(q, 2, 1);
  vvtest::fail_nth_nothrow_new(1);
  EXPECT_EQ(curarray_resize(q, 2, 9), -1);  // the row is left as it was
  vvtest::fail_nth_nothrow_new(0);
  EXPECT_EQ(q->Narr[2], 3);
  EXPECT_EQ(q->hostarrays[2][2], 3);
  curarray_delete(q);
}

TEST_F(Curarray, PushKernelPullRoundTrip) {
  curarray<int>* q = curarray_new<int>(6);
  for (int r = 0; r < 6; ++r) {
    curarray_resize(q, r, r);  // row 0 has length 0
    fill_row(q, r, 100 * r);
  }
  ASSERT_EQ(curarray_device_new(q), 1);
  EXPECT_EQ(q->devarrays[0], nullptr);
  EXPECT_EQ(device_lengths(q), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  // Push with no change copies into the existing device rows.
  int* row3 = q->devarrays[3];
  q->hostarrays[3][0] = -1;
  ASSERT_EQ(curarray_push(q), 1);
  EXPECT_EQ(q->devarrays[3], row3);

  // A kernel that changes contents only: pull copies back in place.
  VV_LAUNCH(add_kf, 2, 3)(q->devptr, 1000);
  cudaDeviceSynchronize();
  int* host3 = q->hostarrays[3];
  ASSERT_EQ(curarray_pull(q), 1);
  EXPECT_EQ(q->hostarrays[3], host3);
  EXPECT_EQ(q->hostarrays[3][0], 999);
  EXPECT_EQ(q->hostarrays[5][4], 1504);

  // A length change reallocates the device row; a row resized to 0 ends with no device row.
  curarray_resize(q, 3, 7);
  curarray_resize(q, 4, 0);
  ASSERT_EQ(curarray_push(q), 1);
  EXPECT_EQ(q->devarrays[4], nullptr);
  EXPECT_EQ(device_lengths(q), (std::vector<int>{0, 1, 2, 7, 0, 5}));
  VV_LAUNCH(add_kf, 1, 1)(q->devptr, 1);
  ASSERT_EQ(curarray_pull(q), 1);
  EXPECT_EQ(q->hostarrays[3][6], 1);  // grown and zeroed on the host, then + 1
  EXPECT_EQ(q->hostarrays[3][0], 1000);
  EXPECT_EQ(q->hostarrays[4], nullptr);
  EXPECT_EQ(curarray_delete(q), 1);
}

TEST_F(Curarray, PullTakesLengthsThatChangedOnTheDevice) {
  // Two host arrays share one mirror's shape: b pushes other lengths, a pulls them.
  curarray<int>* a = curarray_new<int>(3);
  for (int r = 0; r < 3; ++r) curarray_resize(a, r, 2);
  ASSERT_EQ(curarray_device_new(a), 1);
  // Change the device's view directly: row 1 gets a new device row of length 4.
  curarray<int> header;
  cudaMemcpy(&header, a->devptr, sizeof header, cudaMemcpyDeviceToHost);
  std::vector<int*> rows(3);
  cudaMemcpy(rows.data(), header.devarrays, 3 * sizeof(int*), cudaMemcpyDeviceToHost);
  cudaFree(rows[1]);
  const int fresh[4] = {7, 8, 9, 10};
  cudaMalloc(reinterpret_cast<void**>(&rows[1]), sizeof fresh);
  cudaMemcpy(rows[1], fresh, sizeof fresh, cudaMemcpyHostToDevice);
  const int lengths[3] = {2, 4, 2};
  cudaMemcpy(header.devarrays, rows.data(), 3 * sizeof(int*), cudaMemcpyHostToDevice);
  cudaMemcpy(header.Narr, lengths, sizeof lengths, cudaMemcpyHostToDevice);
  ASSERT_EQ(curarray_pull(a), 1);
  EXPECT_EQ(a->Narr[1], 4);
  EXPECT_EQ(a->devarrays[1], rows[1]);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(a->hostarrays[1][j], fresh[j]);
  EXPECT_EQ(curarray_delete(a), 1);
}

TEST_F(Curarray, DeviceDeleteWithoutMirrorChangesNothing) {
  curarray<int>* q = curarray_new<int>(2);
  const int device = q->device;
  EXPECT_EQ(curarray_device_delete(q), 1);
  EXPECT_EQ(q->device, device);
  ASSERT_EQ(curarray_device_new(q), 1);
  EXPECT_EQ(curarray_device_delete(q), 1);
  EXPECT_EQ(q->device, -1);
  EXPECT_EQ(q->devptr, nullptr);
  EXPECT_EQ(curarray_push(q), -1);  // no mirror
  EXPECT_EQ(curarray_pull(q), -1);
  ASSERT_EQ(curarray_device_new(q), 1);
  ASSERT_EQ(curarray_device_new(q), 1);  // rebuilding releases the old mirror
  EXPECT_EQ(curarray_delete(q), 1);
}

TEST_F(Curarray, SelfCheckOutput) {
  std::string expected = "test_vyrcurarray1:\n";
  for (int j = 0; j < 5; ++j) expected += "array[" + std::to_string(j) + "], size 5\n";
  for (int j = 0; j < 5; ++j) expected += "array[" + std::to_string(j) + "], size " + std::to_string(j) + "\n";
  EXPECT_EQ(vvtest::captured_stdout([] { test_vyrcurarray1(); }), expected);
}

#if VV_BACKEND_HOSTGPU
TEST_F(Curarray, WorksOnTheDeviceOfItsMirrorAndRestoresTheCallersDevice) {
  hostgpu::testing::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  curarray<int>* q = curarray_new<int>(4);
  for (int r = 0; r < 4; ++r) curarray_resize(q, r, r + 1);
  ASSERT_EQ(curarray_device_new(q), 1);
  EXPECT_EQ(q->device, 1);
  EXPECT_EQ(hostgpu::testing::device_of(q->devptr), 1);
  auto current = [] {
    int d = -1;
    cudaGetDevice(&d);
    return d;
  };
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  curarray_resize(q, 2, 9);
  ASSERT_EQ(curarray_push(q), 1);
  EXPECT_EQ(current(), 0);
  EXPECT_EQ(hostgpu::testing::device_of(q->devarrays[2]), 1);  // the new row lives beside its mirror
  VV_LAUNCH(add_kf, 1, 4)(q->devptr, 3);
  ASSERT_EQ(curarray_pull(q), 1);
  EXPECT_EQ(current(), 0);
  EXPECT_EQ(q->hostarrays[2][8], 3);
  ASSERT_EQ(curarray_device_delete(q), 1);
  EXPECT_EQ(current(), 0);
  ASSERT_EQ(curarray_device_new(q), 1);  // now on device 0
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(curarray_delete(q), 1);
  EXPECT_EQ(current(), 1);
}

TEST_F(Curarray, PullReportsAHostAllocationThatFails) {
  // Whichever of the pull's host allocations fails (its staging arrays, the row it must make),
  // the pull reports it and the host keeps the row as it had it; a retry brings the row back.
  int failures = 0;
  for (int nth = 1; nth <= 8; ++nth) {
    curarray<int>* q = curarray_new<int>(2);
    curarray_resize(q, 0, 3);
    ASSERT_EQ(curarray_device_new(q), 1);
    curarray_resize(q, 0, 0);  // the host forgets row 0; the device still has it
    vvtest::fail_nth_nothrow_new(nth);
    const int status = curarray_pull(q);
    vvtest::fail_nth_nothrow_new(0);
    if (status == -1) {
      ++failures;
      EXPECT_EQ(q->Narr[0], 0) << nth;  // as the host had it
      EXPECT_EQ(q->hostarrays[0], nullptr) << nth;
      EXPECT_EQ(curarray_pull(q), 1) << nth;
    } else {
      EXPECT_EQ(status, 1) << nth;
    }
    EXPECT_EQ(q->Narr[0], 3) << nth;
    EXPECT_EQ(curarray_delete(q), 1);
  }
  EXPECT_GE(failures, 3) << "two staging arrays and the row";
}

// A row whose length changed on the device is taken over only when its copy arrived.
TEST_F(Curarray, FailedPullKeepsTheCallersRow) {
  curarray<int>* q = curarray_new<int>(1);
  curarray_resize(q, 0, 4);
  ASSERT_EQ(curarray_device_new(q), 1);
  curarray_resize(q, 0, 2);  // the host row now differs in length from the device's
  q->hostarrays[0][0] = 11;
  q->hostarrays[0][1] = 22;
  int* const row = q->hostarrays[0];
  hostgpu::testing::fail_nth_copy(4);  // header, row pointers and lengths, then the row itself
  EXPECT_EQ(curarray_pull(q), -1);
  hostgpu::testing::reset();
  EXPECT_EQ(q->hostarrays[0], row);
  EXPECT_EQ(q->Narr[0], 2);
  EXPECT_EQ(q->hostarrays[0][0], 11);
  EXPECT_EQ(q->hostarrays[0][1], 22);
  EXPECT_EQ(curarray_pull(q), 1);
  EXPECT_EQ(q->Narr[0], 4);
  EXPECT_EQ(curarray_delete(q), 1);
}
#endif

}  // namespace
