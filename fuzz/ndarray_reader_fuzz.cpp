// libFuzzer target for the ndarray reader: any byte string, read as a stream of ndarrays of
// floats and then of ints, must be either accepted with consistent containers or refused with
// the containers unchanged; it must never crash, leak or read out of bounds.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vuvuvera3/vuvuvera3.hpp"

namespace {

// The elements an accepted shape holds, computed without overflow: 0 when a dimension is 0
// (whatever the others), -1 for a negative dimension or a count past what an int holds.
long long element_count(const vevorez::cuarray<int>& shape) {
  if (shape.length == 0) return 0;
  for (int d = 0; d < shape.length; ++d) {
    if (shape.data[d] == 0) return 0;
  }
  long long count = 1;
  for (int d = 0; d < shape.length; ++d) {
    if (shape.data[d] < 0 || count > INT_MAX / shape.data[d]) return -1;
    count *= shape.data[d];
  }
  return count;
}

template <class T>
void read_all(const uint8_t* data, size_t size) {
  if (size == 0) return;  // fmemopen refuses an empty buffer
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (f == nullptr) return;
  vevorez::cuarray<int> shape;
  vevorez::cuarray<T> buffer;
  for (int i = 0; i < 64; ++i) {
    const int before_shape = shape.length, before_buffer = buffer.length;
    const int status = vevorez::fread_ndarray(f, &shape, &buffer);
    if (status != vevorez::ndarray_ok) {
      if (shape.length != before_shape || buffer.length != before_buffer) abort();  // must be unchanged
      break;
    }
    if (shape.length < 0 || shape.length > vevorez::ndarray_max_ndim) abort();
    if (element_count(shape) != buffer.length) abort();
    if (buffer.length > 0) {
      volatile T last = buffer.data[buffer.length - 1];  // the whole body is addressable
      (void)last;
    }
  }
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader reports every refusal on standard output; the fuzzer does not need to see them.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_all<float>(data, size);
  read_all<int>(data, size);
  return 0;
}
