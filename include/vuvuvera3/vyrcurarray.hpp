/// @file
/// curarray, the ragged array with a GPU mirror. Host code, but for its kernel test; a kernel
/// reads and writes the rows through the mirror header.
#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {

/// A ragged array: Narrays rows, each a separately allocated array of T with its own length, held
/// on the host and mirrored on one GPU. A kernel receives the mirror header (devptr) and reaches
/// every row through it; push and pull move rows across, reallocating only rows whose length
/// changed. Storage is released only by curarray_device_delete and curarray_delete; the
/// destructor merely resets the fields. Instance: int.
///
/// Mirror header (a `curarray<T>` image in device memory): device, devptr null, Narrays, Narr = a
/// device array of the row lengths, hostarrays null, devarrays = a device array of row pointers.
template <class T>
struct curarray {
  int device;           ///< GPU holding the mirror; -1 without one
  curarray<T>* devptr;  ///< device address of the mirror header; null without one
  int Narrays;          ///< row count, fixed from creation to deletion
  int* Narr;            ///< host row lengths
  T** hostarrays;       ///< host rows; a row of length 0 has a null pointer
  T** devarrays;        ///< device rows the mirror uses; null for a row without device storage

  /// No rows and no mirror.
  VV_HD curarray() : device(-1), devptr(nullptr), Narrays(0), Narr(nullptr), hostarrays(nullptr), devarrays(nullptr) {}
  /// Resets the fields and releases nothing (see curarray_delete).
  VV_HD ~curarray() {
    device = -1;
    devptr = nullptr;
    Narrays = 0;
    Narr = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
  }
};

/// A new array of Narrays empty rows on the current device, or null when Narrays is negative or an
/// allocation failed (nothing is left allocated). Narrays = 0 gives an array without rows.
template <class T>
curarray<T>* curarray_new(int Narrays);

/// Sets the length of one host row, keeping leading elements and zeroing new ones; size <= 0
/// releases the row. Returns 1, 0 for a row outside [0, Narrays) (nothing happens), or -1 when the
/// new row could not be allocated (the row is left as it was). Device rows follow at the next push.
template <class T>
int curarray_resize(curarray<T>* q, int row, int size);

/// Builds the mirror on the current device, first deleting an existing one. Returns 1, or -1 when
/// a runtime call failed: an old mirror that could not be released is kept as it was; otherwise
/// nothing of the new mirror is left (devptr null, device -1).
template <class T>
int curarray_device_new(curarray<T>* q);

/// Brings the mirror up to date with the host rows. Returns 1, or -1 when there is no mirror or a
/// runtime call failed (reported through cuda_errortrap as "curarray_push cuda error:"); the
/// device then sees length 0 for any row whose storage could not be made.
template <class T>
int curarray_push(curarray<T>* q);

/// Brings the host rows up to date with the mirror. Returns 1, or -1 when there is no mirror, a
/// runtime call failed, or a host row could not be allocated. A row whose length changed replaces
/// the host row only once its contents arrived: after a failed allocation or copy the host row
/// and its length are as they were.
template <class T>
int curarray_pull(curarray<T>* q);

/// Releases the mirror; without one nothing happens. Returns 1, or -1 when the header could not be
/// read back (the mirror is then kept, so that a later call can release it).
template <class T>
int curarray_device_delete(curarray<T>* q);

/// Releases the mirror, the rows and the array object. Returns 1, or -1 when the mirror could not
/// be released: the array is then left whole, so that nothing leaks and a later call can finish.
template <class T>
int curarray_delete(curarray<T>* q);

// Push, pull and the deletes run on the array's device and restore the caller's device on every
// path.

/// The self-check's kernel: a grid-stride loop over the rows of the mirror dq, setting element j
/// of every row to j.
__global__ void test_vyrcurarray1_kf1(curarray<int>* dq);
/// Self-check: prints the heading, then the sizes of rows 0 to 4 twice (5 5 5 5 5, then 0 1 2 3 4).
void test_vyrcurarray1();

}  // namespace vevorez
