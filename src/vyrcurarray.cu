#include "vuvuvera3/vyrcurarray.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "vuvuvera3/zodez_cudafunctions.hpp"

namespace vevorez {

namespace {

// Runs the rest of a call on the array's device and switches back to the caller's device when it
// goes out of scope, whichever path the call takes.
class device_scope {
 public:
  explicit device_scope(int device) {
    cudaGetDevice(&previous_);
    ok_ = device >= 0 && cudaSetDevice(device) == cudaSuccess;
  }
  ~device_scope() {
    int now = -1;
    cudaGetDevice(&now);
    if (now != previous_) cudaSetDevice(previous_);
  }
  device_scope(const device_scope&) = delete;
  device_scope& operator=(const device_scope&) = delete;
  bool ok() const { return ok_; }

 private:
  int previous_ = 0;
  bool ok_ = false;
};

template <class T>
bool to_device(T* dst, const T* src, size_t count) {
  return count == 0 || cudaMemcpy(dst, src, count * sizeof(T), cudaMemcpyHostToDevice) == cudaSuccess;
}

template <class T>
bool to_host(T* dst, const T* src, size_t count) {
  return count == 0 || cudaMemcpy(dst, src, count * sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
}

template <class T>
bool device_alloc(T** p, size_t count) {
  *p = nullptr;
  if (cudaMalloc(reinterpret_cast<void**>(p), count * sizeof(T)) == cudaSuccess) return true;
  *p = nullptr;
  return false;
}

// Host staging copies of the device's row pointers and row lengths, released on scope exit; the
// tables may be empty (one spare slot each), and an allocation that fails leaves ok() false.
template <class T>
struct staging {
  std::unique_ptr<T*[]> rows;
  std::unique_ptr<int[]> lengths;
  explicit staging(int n)
      : rows(new (std::nothrow) T*[static_cast<size_t>(n > 0 ? n : 0) + 1]),
        lengths(new (std::nothrow) int[static_cast<size_t>(n > 0 ? n : 0) + 1]) {}
  bool ok() const { return rows != nullptr && lengths != nullptr; }
};

// What a push changes: the device's rows as they are (now), as they will be (next), and the
// lengths that are safe while the device may point at either set (the smaller of the two).
template <class T>
struct push_plan {
  staging<T> now, next;
  std::unique_ptr<int[]> safe;
  explicit push_plan(int n) : now(n), next(n), safe(new (std::nothrow) int[static_cast<size_t>(n > 0 ? n : 0) + 1]) {}
  bool ok() const { return now.ok() && next.ok() && safe != nullptr; }
};

template <class T>
void release_host_tables(curarray<T>* q) {
  delete[] q->Narr;
  delete[] q->hostarrays;
  delete[] q->devarrays;
  q->Narr = nullptr;
  q->hostarrays = nullptr;
  q->devarrays = nullptr;
}

}  // namespace

template <class T>
curarray<T>* curarray_new(int Narrays) {
  if (Narrays < 0) return nullptr;
  curarray<T>* q = new (std::nothrow) curarray<T>();
  if (q == nullptr) return nullptr;
  const size_t n = static_cast<size_t>(Narrays);
  q->Narr = new (std::nothrow) int[n + 1];
  q->hostarrays = new (std::nothrow) T*[n + 1];
  q->devarrays = new (std::nothrow) T*[n + 1];
  if (q->Narr == nullptr || q->hostarrays == nullptr || q->devarrays == nullptr) {
    release_host_tables(q);
    delete q;
    return nullptr;
  }
  int current = 0;
  cudaGetDevice(&current);
  q->device = current;
  q->devptr = nullptr;
  q->Narrays = Narrays;
  for (size_t i = 0; i < n; ++i) {
    q->Narr[i] = 0;
    q->hostarrays[i] = nullptr;
    q->devarrays[i] = nullptr;
  }
  return q;
}

template <class T>
int curarray_resize(curarray<T>* q, int row, int size) {
  if (q == nullptr || row < 0 || row >= q->Narrays) return zodez_meh;
  const int old = q->Narr[row];
  if (size == old) return zodez_success;
  if (size <= 0) {
    delete[] q->hostarrays[row];
    q->hostarrays[row] = nullptr;
    q->Narr[row] = 0;
    return zodez_success;
  }
  T* fresh = new (std::nothrow) T[size];
  if (fresh == nullptr) return zodez_failure;
  const int keep = q->hostarrays[row] != nullptr ? std::min(old, size) : 0;
  if (keep > 0) std::copy(q->hostarrays[row], q->hostarrays[row] + keep, fresh);
  std::fill(fresh + keep, fresh + size, T(0));
  delete[] q->hostarrays[row];
  q->hostarrays[row] = fresh;
  q->Narr[row] = size;
  return zodez_success;
}

template <class T>
int curarray_device_new(curarray<T>* q) {
  if (q == nullptr) return zodez_failure;
  if (q->devptr != nullptr && curarray_device_delete(q) != zodez_success) return zodez_failure;
  int current = 0;
  cudaGetDevice(&current);
  const size_t n = static_cast<size_t>(q->Narrays);
  curarray<T> header;
  header.device = current;
  header.Narrays = q->Narrays;
  bool ok = device_alloc(&header.Narr, n) && to_device(header.Narr, q->Narr, n);
  for (size_t i = 0; i < n; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
    if (ok && q->Narr[i] > 0) {
      ok = device_alloc(&q->devarrays[i], static_cast<size_t>(q->Narr[i])) &&
           to_device(q->devarrays[i], q->hostarrays[i], static_cast<size_t>(q->Narr[i]));
    }
  }
  ok = ok && device_alloc(&header.devarrays, n) && to_device(header.devarrays, q->devarrays, n);
  curarray<T>* dheader = nullptr;
  ok = ok && device_alloc(&dheader, 1) && to_device(dheader, &header, 1);
  if (!ok) {  // leave no part of the mirror behind
    for (size_t i = 0; i < n; ++i) {
      cudaFree(q->devarrays[i]);
      q->devarrays[i] = nullptr;
    }
    cudaFree(header.Narr);
    cudaFree(header.devarrays);
    cudaFree(dheader);
    q->device = -1;
    q->devptr = nullptr;
    return zodez_failure;
  }
  q->device = current;
  q->devptr = dheader;
  return zodez_success;
}

namespace {

// Reads the device's header and its tables of row pointers and lengths; the plan starts as no
// change.
template <class T>
bool read_device_rows(const curarray<T>* q, curarray<T>* header, push_plan<T>* plan) {
  const size_t n = static_cast<size_t>(q->Narrays);
  if (!plan->ok() || !to_host(header, q->devptr, 1) || !to_host(plan->now.rows.get(), header->devarrays, n) ||
      !to_host(plan->now.lengths.get(), header->Narr, n))
    return false;
  for (size_t i = 0; i < n; ++i) {
    plan->next.rows[i] = plan->now.rows[i];
    plan->next.lengths[i] = plan->safe[i] = plan->now.lengths[i];
  }
  return true;
}

// Stages row i on the device: a row whose length or device row changed gets a new device row (or
// none when empty), then the host contents are copied to the row the device will point to. False
// when the new row cannot be allocated (nothing more is staged) or the copy fails.
template <class T>
bool stage_row(const curarray<T>* q, int i, push_plan<T>* plan, bool* allocation_failed) {
  const int len = q->Narr[i];
  if (len != plan->now.lengths[i] || q->devarrays[i] != plan->now.rows[i]) {
    plan->next.rows[i] = nullptr;
    plan->next.lengths[i] = plan->safe[i] = 0;
    if (len > 0) {
      if (!device_alloc(&plan->next.rows[i], static_cast<size_t>(len))) {
        *allocation_failed = true;
        return false;
      }
      plan->next.lengths[i] = len;
      plan->safe[i] = std::min(len, plan->now.lengths[i]);
    }
  }
  return len <= 0 || to_device(plan->next.rows[i], q->hostarrays[i], static_cast<size_t>(len));
}

// Publishes the staged rows so that every single write leaves a mirror a kernel can use: the
// safe lengths, then the row pointers (after which the device points at the new rows), the full
// lengths and the header. rows_switched tells which set of rows the device points at.
template <class T>
bool publish_rows(const curarray<T>* q, curarray<T>* header, const push_plan<T>& plan, bool* rows_switched) {
  const size_t n = static_cast<size_t>(q->Narrays);
  *rows_switched = to_device(header->Narr, plan.safe.get(), n) && to_device(header->devarrays, plan.next.rows.get(), n);
  if (!*rows_switched || !to_device(header->Narr, plan.next.lengths.get(), n)) return false;
  header->device = q->device;
  header->Narrays = q->Narrays;
  header->devptr = nullptr;
  header->hostarrays = nullptr;
  return to_device(q->devptr, header, 1);
}

// Frees whichever set of rows the device no longer points to, and records the ones it does.
template <class T>
void release_replaced_rows(curarray<T>* q, const push_plan<T>& plan, bool rows_switched) {
  for (int i = 0; i < q->Narrays; ++i) {
    if (plan.next.rows[i] == plan.now.rows[i]) continue;
    cudaFree(rows_switched ? plan.now.rows[i] : plan.next.rows[i]);
    q->devarrays[i] = rows_switched ? plan.next.rows[i] : plan.now.rows[i];
  }
}

}  // namespace

// A row whose length (or device row) changed gets a new device row. The device tables are updated
// so that every single write leaves a mirror a kernel can use: the new rows are filled first, the
// lengths then drop to min(old, new), the row pointers switch, the full lengths follow, and only
// then are the old rows freed. A failure stops the sequence where it stands and is reported.
template <class T>
int curarray_push(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return zodez_failure;
  device_scope on(q->device);
  if (!on.ok()) return zodez_failure;
  curarray<T> header;
  push_plan<T> plan(q->Narrays);
  bool ok = read_device_rows(q, &header, &plan);
  if (ok) {
    bool allocation_failed = false;
    for (int i = 0; i < q->Narrays && !allocation_failed; ++i) ok = stage_row(q, i, &plan, &allocation_failed) && ok;
    bool rows_switched = false;
    ok = ok && publish_rows(q, &header, plan, &rows_switched);
    release_replaced_rows(q, plan, rows_switched);
  }
  cuda_errortrap("curarray_push cuda error:");
  return ok ? zodez_success : zodez_failure;
}

template <class T>
int curarray_pull(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return zodez_failure;
  device_scope on(q->device);
  if (!on.ok()) return zodez_failure;
  const size_t n = static_cast<size_t>(q->Narrays);
  cuda_errortrap("dbg1");
  curarray<T> header;
  bool ok = to_host(&header, q->devptr, 1);
  staging<T> dev(q->Narrays);
  ok = ok && dev.ok();
  cuda_errortrap("dbg2");
  ok = ok && to_host(dev.rows.get(), header.devarrays, n) && to_host(dev.lengths.get(), header.Narr, n);
  cuda_errortrap("dbg3");
  if (!ok) return zodez_failure;
  char label[50];
  for (size_t i = 0; i < n; ++i) {
    if (q->devarrays[i] != dev.rows[i]) q->devarrays[i] = dev.rows[i];
    const int dlen = dev.lengths[i];
    // A row of a new length replaces the host row only once its contents arrived: a failed
    // allocation or copy leaves the caller's row and length as they were.
    T* row = q->hostarrays[i];
    if (q->Narr[i] != dlen) row = dlen > 0 ? new (std::nothrow) T[dlen] : nullptr;
    if (dlen > 0 && row == nullptr) {
      ok = false;
      continue;
    }
    bool copied = true;
    if (row != nullptr && q->devarrays[i] != nullptr) {
      copied = to_host(row, q->devarrays[i], static_cast<size_t>(dlen));
      snprintf(label, sizeof label, "%d dbg %d", static_cast<int>(i), dlen);
      cuda_errortrap(label);
    }
    ok = ok && copied;
    if (row == q->hostarrays[i]) continue;
    if (!copied) {
      delete[] row;
      continue;
    }
    delete[] q->hostarrays[i];
    q->hostarrays[i] = row;
    q->Narr[i] = dlen;
  }
  return ok ? zodez_success : zodez_failure;
}

template <class T>
int curarray_device_delete(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return zodez_success;
  device_scope on(q->device);
  if (!on.ok()) return zodez_failure;
  curarray<T> header;
  if (!to_host(&header, q->devptr, 1)) return zodez_failure;
  for (int i = 0; i < q->Narrays; ++i) {
    cudaFree(q->devarrays[i]);
    q->devarrays[i] = nullptr;
  }
  cudaFree(header.devarrays);
  cudaFree(header.Narr);
  cudaFree(q->devptr);
  q->device = -1;
  q->devptr = nullptr;
  return zodez_success;
}

template <class T>
int curarray_delete(curarray<T>* q) {
  if (q == nullptr) return zodez_success;
  {
    // Without a mirror there is no device to switch to.
    device_scope on(q->device >= 0 ? q->device : 0);
    if (q->devptr != nullptr && curarray_device_delete(q) != zodez_success) return zodez_failure;
  }
  q->device = -1;
  for (int i = 0; i < q->Narrays; ++i) {
    delete[] q->hostarrays[i];
    q->hostarrays[i] = nullptr;
    q->devarrays[i] = nullptr;
    q->Narr[i] = 0;
  }
  release_host_tables(q);
  delete q;
  return zodez_success;
}

__global__ void test_vyrcurarray1_kf1(curarray<int>* dq) {
  const int S = blockDim.x * gridDim.x;
  for (int r = blockIdx.x * blockDim.x + threadIdx.x; r < dq->Narrays; r += S) {
    int* row = dq->devarrays[r];
    for (int j = 0; j < dq->Narr[r]; ++j) row[j] = j;
  }
}

void test_vyrcurarray1() {
  printf("test_vyrcurarray1:\n");
  curarray<int>* q = curarray_new<int>(100);
  if (q == nullptr) {
    printf("test_vyrcurarray1: could not allocate the array\n");
    return;
  }
  curarray_device_new(q);
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) printf("debug error trap 1: %s\n", cudaGetErrorString(err));
  for (int j = 0; j < 100; ++j) curarray_resize(q, j, 5);
  curarray_push(q);
  curarray_pull(q);
  cuda_errortrap("debug: error trap 2");
  for (int j = 0; j < 5; ++j) printf("array[%d], size %d\n", j, q->Narr[j]);
  for (int j = 0; j < 100; ++j) {
    curarray_resize(q, j, j % 5);
    cuda_errortrap("debug: error trap resize2");
  }
  curarray_push(q);
  curarray_pull(q);
  // Without a mirror the kernel would read through null; the failure that left none was reported.
  if (q->devptr != nullptr) {
    VV_LAUNCH(test_vyrcurarray1_kf1, 128, 1)(q->devptr);
  } else {
    printf("test_vyrcurarray1: no mirror, kernel not launched\n");
  }
  cuda_errortrap("debug: error trap kf1");
  curarray_pull(q);
  cuda_errortrap("debug: error trap pull2");
  for (int j = 0; j < 5; ++j) printf("array[%d], size %d\n", j, q->Narr[j]);
  // A mirror whose header cannot be read back is kept by the delete; try once more before
  // reporting it, so that a passing fault does not strand it.
  if (curarray_delete(q) != zodez_success && curarray_delete(q) != zodez_success)
    printf("test_vyrcurarray1: could not release the array\n");
  cuda_errortrap("debug: error trap 3");
}

template struct curarray<int>;
template curarray<int>* curarray_new<int>(int);
template int curarray_resize<int>(curarray<int>*, int, int);
template int curarray_device_new<int>(curarray<int>*);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);
template int curarray_delete<int>(curarray<int>*);

}  // namespace vevorez
