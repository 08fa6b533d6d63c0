/// @file
/// cuarray, the array with a GPU mirror, and the ndarray file format. Host code, but for the
/// kernel test_cuarray_sum_kf; a cuarray's fields and moves work in kernels too.
#pragma once
#include "vuvuvera3/config.hpp"

#include <cstdio>
#include <cstdlib>

#include "vuvuvera3/vyrxoroshiro.hpp"

namespace vevorez {

/// Owning, resizable array with an optional mirror in GPU memory. The fields are public and have
/// the same layout on host and device, because the object image itself crosses the bus.
///
/// A mirror is a `cuarray<T>` image (the header) in device memory whose data points to device
/// storage. The host keeps only the header's device address and never dereferences it; whoever
/// holds that address owns the mirror and releases it with device_free. The host destructor never
/// touches a mirror.
///
/// Instances: float, int and xs64ss_state.
template <class T>
class cuarray {
 public:
  int length;  ///< Element count; 0 for an empty array.
  T* data;     ///< The elements, or null when empty; new[] storage on the host.

  /// An empty array.
  VV_HD cuarray() : length(0), data(nullptr) {}
  /// Releases the host storage (in a kernel, nothing); never touches a mirror.
  VV_HD ~cuarray() { release_storage(); }

  ///@{
  /// Copies are deep (host only); moves hand the storage over and leave the source empty. A copy
  /// raises std::bad_alloc when out of memory, the target unchanged.
  __host__ cuarray(const cuarray& other);
  __host__ cuarray& operator=(const cuarray& other);
  VV_HD cuarray(cuarray&& other) noexcept : length(other.length), data(other.data) {
    other.length = 0;
    other.data = nullptr;
  }
  VV_HD cuarray& operator=(cuarray&& other) noexcept {
    if (this != &other) {
      release_storage();
      length = other.length;
      data = other.data;
      other.length = 0;
      other.data = nullptr;
    }
    return *this;
  }
  ///@}

  /// Sets the length to n, keeping the leading elements and zeroing new ones; n <= 0 empties the
  /// array. Raises std::bad_alloc when out of memory, leaving the array unchanged.
  void resize(int n);

  /// Makes *dptr a current mirror of this array, building one when *dptr is null. Refreshes the
  /// elements in place when the mirror has the same non-zero length, rebuilds it otherwise.
  /// Returns the code of _device_send_copy or _device_send_overwrite.
  int device_send(cuarray<T>** dptr);

  /// Releases any mirror at *dptr and builds a new one. Returns 1 on success, and on failure:
  ///  -1  header allocation failed (non-empty array): no mirror
  ///  -2  element storage allocation failed: no mirror (*dptr null)
  ///  -3  element copy failed: a mirror of the right length, contents undefined
  ///  -4  header allocation failed (empty array): no mirror
  ///  -5  a header copy failed: the old mirror is kept untouched if it could not be read back,
  ///      otherwise no mirror
  /// After every code, *dptr is null or a mirror that device_free releases.
  int _device_send_overwrite(cuarray<T>** dptr);

  /// Copies the host elements into the storage of the existing mirror dptr. Returns 1, or -1 when
  /// dptr is null, its header cannot be read, its length differs from this array's, or the copy
  /// failed (contents then undefined).
  int _device_send_copy(cuarray<T>* dptr);

  /// Releases the mirror at *dptr, if any, and sets *dptr null. Returns 1, or -1 when the header
  /// could not be read back (the mirror is then kept so that a later call can release it).
  int device_free(cuarray<T>** dptr);

 private:
  // Device code never owns storage: a mirror's comes from cudaMalloc and device_free releases it
  // from the host, so a cuarray image that ends in a kernel releases nothing.
  VV_HD void release_storage() {
#ifndef __CUDA_ARCH__
    delete[] data;
#endif
    data = nullptr;
    length = 0;
  }
};

/// Sums a on the GPU through a mirror, printing the mirror's result code.
float test_cuarray_sum(cuarray<float>* a);
/// The kernel of test_cuarray_sum: one thread adds the mirror dq's elements into *dsum.
__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum);
/// Self-check: prints the length 100, the result code 1 and the sum 4950.
void test_cuarray();

/// The ndarray file's status codes. The file: int32 ndim, ndim int32 dimensions, then the
/// elements in index order (only when ndim > 0 and the product of the dimensions is non-zero).
/// Host byte order, no padding, no tag. Several arrays may follow one another in one stream.
enum ndarray_status {
  ndarray_ok = 1,                 ///< The array was written or read whole.
  ndarray_end = 0,                ///< Reading: no byte was left, the stream's arrays are all read.
  ndarray_null_stream = -1,       ///< fp is null.
  ndarray_refused = -2,           ///< Null containers, a shape the format does not admit (see the
                                  ///< reader's codes -5 to -7), or a buffer length other than its size.
  ndarray_write_failed = -3,      ///< A short write, or the stream could not be flushed.
  ndarray_truncated_header = -4,  ///< The stream ended inside ndim or the dimensions.
  ndarray_bad_ndim = -5,          ///< Negative, or more than ndarray_max_ndim.
  ndarray_bad_dimension = -6,     ///< A negative dimension.
  ndarray_too_large = -7,         ///< The element count does not fit an int.
  ndarray_truncated_body = -8,    ///< The stream ended inside the elements.
  ndarray_out_of_memory = -9,     ///< The containers could not be allocated.
  ndarray_read_error = -10,       ///< The stream reported an error (a directory, a write-only stream).
};
/// The largest dimension count the reader and the writers accept.
static constexpr int ndarray_max_ndim = 32;

/// Appends one array at the stream's position and flushes. Returns ndarray_ok only when every byte
/// reached the stream; a refused buffer or shape or a null stream writes nothing and prints one
/// line. A shape is refused when the reader would refuse it: more than ndarray_max_ndim
/// dimensions, a negative one, or more elements than an int counts. Instances: float and int.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer);

/// Writes one array as a numpy .npy file (format 1.0, C order, little-endian float32 or int32) at
/// the stream's position, which numpy.load reads; the same refusals, one line and codes as
/// fwrite_ndarray. A shape of no dimensions is numpy's 0-d array: one element, the buffer's.
template <class T>
int fwrite_npy(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer);

/// Reads the next array at the stream's position into shape and buffer. The buffer receives the
/// elements the file holds: the product of the dimensions, or none when ndim is 0 or a dimension
/// is 0. A stream with no byte left returns ndarray_end, silently. On any failure prints one line,
/// returns a negative ndarray_status and leaves both containers unchanged. The memory it fills
/// never runs more than one bounded chunk ahead of what the stream delivered. Instances: float
/// and int.
template <class T>
int fread_ndarray(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer);

}  // namespace vevorez
