#include "vuvuvera3/vyrcuarray.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vevorez {

namespace {

// The object image of a cuarray<T> as plain data: reading a mirror's header into this type can
// never hand a device address to the host array delete.
template <class T>
struct header_image {
  int length;
  T* data;
};

template <class T>
void check_layout() {
  static_assert(sizeof(header_image<T>) == sizeof(cuarray<T>), "cuarray layout must be {length, data}");
  static_assert(offsetof(header_image<T>, data) == offsetof(cuarray<T>, data), "cuarray layout");
}

template <class T>
bool read_header(const cuarray<T>* dptr, header_image<T>* h) {
  check_layout<T>();
  return cudaMemcpy(h, dptr, sizeof *h, cudaMemcpyDeviceToHost) == cudaSuccess;
}

template <class T>
bool write_header(cuarray<T>* dptr, int length, T* data) {
  const header_image<T> h{length, data};
  return cudaMemcpy(dptr, &h, sizeof h, cudaMemcpyHostToDevice) == cudaSuccess;
}

}  // namespace

template <class T>
cuarray<T>::cuarray(const cuarray& other) : length(0), data(nullptr) {
  if (other.data != nullptr && other.length > 0) {
    data = new T[other.length];
    std::copy(other.data, other.data + other.length, data);
    length = other.length;
  }
}

template <class T>
cuarray<T>& cuarray<T>::operator=(const cuarray& other) {
  if (this != &other) {
    cuarray copy(other);  // allocate first: a failure leaves this array unchanged
    *this = std::move(copy);
  }
  return *this;
}

template <class T>
void cuarray<T>::resize(int n) {
  if (n == length) return;
  if (n <= 0) {
    release_storage();
    return;
  }
  T* fresh = new T[n];  // may raise; nothing has changed yet
  const T fill = T();
  if (data != nullptr) {
    const int keep = std::min(length, n);
    std::copy(data, data + keep, fresh);
    std::fill(fresh + keep, fresh + n, fill);
    delete[] data;
  } else {
    std::fill(fresh, fresh + n, fill);
  }
  data = fresh;
  length = n;
}

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
  if (*dptr != nullptr) {
    header_image<T> old;
    if (!read_header(*dptr, &old)) return -5;  // keep the old mirror: its storage is unknown
    cudaFree(old.data);
    cudaFree(*dptr);
    *dptr = nullptr;
  }
  if (length <= 0 || data == nullptr) {
    if (cudaMalloc(reinterpret_cast<void**>(dptr), sizeof(cuarray<T>)) != cudaSuccess) {
      *dptr = nullptr;
      return -4;
    }
    if (!write_header<T>(*dptr, 0, nullptr)) {
      cudaFree(*dptr);
      *dptr = nullptr;
      return -5;
    }
    return 1;
  }
  if (cudaMalloc(reinterpret_cast<void**>(dptr), sizeof(cuarray<T>)) != cudaSuccess) {
    *dptr = nullptr;
    return -1;
  }
  T* storage = nullptr;
  const size_t bytes = static_cast<size_t>(length) * sizeof(T);
  if (cudaMalloc(reinterpret_cast<void**>(&storage), bytes) != cudaSuccess) {
    // An unwritten header would send garbage to a later device_free: release it.
    cudaFree(*dptr);
    *dptr = nullptr;
    return -2;
  }
  if (!write_header(*dptr, length, storage)) {
    cudaFree(storage);
    cudaFree(*dptr);
    *dptr = nullptr;
    return -5;
  }
  if (cudaMemcpy(storage, data, bytes, cudaMemcpyHostToDevice) != cudaSuccess) return -3;
  return 1;
}

template <class T>
int cuarray<T>::device_send(cuarray<T>** dptr) {
  if (*dptr == nullptr) return _device_send_overwrite(dptr);
  header_image<T> h;
  if (!read_header(*dptr, &h)) return -5;
  if (length != 0 && length == h.length) return _device_send_copy(*dptr);
  return _device_send_overwrite(dptr);
}

template <class T>
int cuarray<T>::_device_send_copy(cuarray<T>* dptr) {
  if (dptr == nullptr) return -1;
  header_image<T> h;
  if (!read_header(dptr, &h)) return -1;
  // A mirror of another length would be overrun (or left partly stale): refuse.
  if (h.length != length) return -1;
  const size_t bytes = static_cast<size_t>(length > 0 ? length : 0) * sizeof(T);
  if (bytes == 0) return 1;
  return cudaMemcpy(h.data, data, bytes, cudaMemcpyHostToDevice) == cudaSuccess ? 1 : -1;
}

template <class T>
int cuarray<T>::device_free(cuarray<T>** dptr) {
  if (*dptr == nullptr) return 1;
  header_image<T> h;
  if (!read_header(*dptr, &h)) return -1;
  cudaFree(h.data);
  cudaFree(*dptr);
  *dptr = nullptr;
  return 1;
}

__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum) {
  *dsum = 0.0f;
  for (int i = 0; i < dq->length; ++i) *dsum = *dsum + dq->data[i];
}

float test_cuarray_sum(cuarray<float>* a) {
  float* dsum = nullptr;
  cuarray<float>* mirror = nullptr;
  float sum = 0.0f;
  cudaMalloc(reinterpret_cast<void**>(&dsum), sizeof(float));
  const int r = a->device_send(&mirror);
  printf("error: res=%d\n", r);
  // Without a mirror or a result slot the kernel would dereference null; the failed call's error
  // is still pending and is reported below.
  if (mirror != nullptr && dsum != nullptr) VV_LAUNCH(test_cuarray_sum_kf, 1, 1)(mirror, dsum);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
  cudaMemcpy(&sum, dsum, sizeof(float), cudaMemcpyDeviceToHost);
  // A mirror whose header cannot be read back is kept by device_free; try once more before
  // reporting it, so that a passing fault does not strand it.
  if (a->device_free(&mirror) != 1 && a->device_free(&mirror) != 1)
    printf("test_cuarray_sum Error: %s\n", "could not release the mirror");
  cudaFree(dsum);
  return sum;
}

void test_cuarray() {
  cuarray<float> q1;
  q1.resize(100);
  for (int i = 0; i < 100; ++i) q1.data[i] = static_cast<float>(i);
  printf("q1.length=%d\n", q1.length);
  printf("sum of array: %1.6g\n", test_cuarray_sum(&q1));
}

// ---- ndarray files -------------------------------------------------------------------------------

namespace {

// Element count of a shape as the writer counts it: the product of its dimensions, 0 once any
// dimension is 0, 1 for a shape of no dimensions. A 0 is looked for before anything is multiplied
// (an empty shape's other dimensions may have any product), and a product past int64_t's range
// stops at INT64_MAX, which no buffer's length matches.
int64_t shape_size(const cuarray<int>* shape) {
  for (int i = 0; i < shape->length; ++i) {
    if (shape->data[i] <= 0) return 0;
  }
  int64_t size = 1;
  for (int i = 0; i < shape->length; ++i) {
    if (size > INT64_MAX / shape->data[i]) return INT64_MAX;
    size *= shape->data[i];
  }
  return size;
}

// The dimension counts both sides of the format admit: 0 to ndarray_max_ndim. On refusal returns
// the status and describes the cause in why.
int check_ndim(int ndim, char* why, size_t why_size) {
  if (ndim >= 0 && ndim <= ndarray_max_ndim) return ndarray_ok;
  snprintf(why, why_size, "dimension count %d outside 0..%d", ndim, ndarray_max_ndim);
  return ndarray_bad_ndim;
}

// What both sides of the format admit: an admitted dimension count, no dimension negative, and an
// element count within int once every dimension is seen (a 0 anywhere makes the count 0).
int check_shape(const int32_t* dims, int ndim, char* why, size_t why_size) {
  if (const int refused = check_ndim(ndim, why, why_size); refused != ndarray_ok) return refused;
  bool empty = false;
  for (int i = 0; i < ndim; ++i) {
    if (dims[i] < 0) {
      snprintf(why, why_size, "dimension %d is negative (%d)", i, dims[i]);
      return ndarray_bad_dimension;
    }
    empty = empty || dims[i] == 0;
  }
  int64_t count = 1;
  for (int i = 0; i < ndim && !empty; ++i) {
    count *= dims[i];  // both factors are at most INT32_MAX: no overflow before the check
    if (count > INT32_MAX) {
      snprintf(why, why_size, "element count does not fit an int");
      return ndarray_too_large;
    }
  }
  return ndarray_ok;
}

bool write_all(FILE* fp, const void* p, size_t size, size_t count) {
  return count == 0 || fwrite(p, size, count, fp) == count;
}

// Bytes left between the position and the end of a seekable stream; -1 when it cannot tell.
long long remaining_bytes(FILE* fp) {
  const long here = ftell(fp);
  if (here < 0) return -1;
  if (fseek(fp, 0, SEEK_END) != 0) return -1;
  const long end = ftell(fp);
  if (fseek(fp, here, SEEK_SET) != 0 || end < 0) return -1;
  return end - here;
}

int read_error() {
  printf("fread_ndarray: read error\n");
  return ndarray_read_error;
}

}  // namespace

namespace {

// What both writers refuse, with one line naming the writer: a null stream or container, a shape
// the reader would refuse, a buffer whose length is not the shape's size.
template <class T>
int refused_write(const char* writer, FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
  if (fp == nullptr) {
    printf("%s: fp=NULL\n", writer);
    return ndarray_null_stream;
  }
  if (shape == nullptr || buffer == nullptr) {
    printf("%s: shape or buffer is NULL\n", writer);
    return ndarray_refused;
  }
  char why[96];
  if (check_shape(shape->data, shape->length, why, sizeof why) != ndarray_ok) {
    printf("%s: shape refused, %s\n", writer, why);
    return ndarray_refused;
  }
  const int64_t size = shape_size(shape);
  if (static_cast<int64_t>(buffer->length) != size) {
    printf("%s: buffer is size %ld, while shape is size %ld\n", writer, static_cast<long>(buffer->length),
           static_cast<long>(size));
    return ndarray_refused;
  }
  return ndarray_ok;
}

// numpy's name of the element type: little-endian, as the x86-64 hosts the library runs on.
const char* npy_descr(const float*) { return "<f4"; }
const char* npy_descr(const int*) { return "<i4"; }

}  // namespace

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
  if (const int refused = refused_write("fwrite_ndarray", fp, shape, buffer); refused != ndarray_ok) return refused;
  const int32_t ndim = shape->length;
  bool ok = write_all(fp, &ndim, sizeof ndim, 1);
  if (ndim > 0) {
    ok = ok && write_all(fp, shape->data, sizeof(int), static_cast<size_t>(ndim));
    if (shape_size(shape) != 0) ok = ok && write_all(fp, buffer->data, sizeof(T), static_cast<size_t>(buffer->length));
  }
  ok = ok && fflush(fp) == 0;
  return ok ? ndarray_ok : ndarray_write_failed;
}

template <class T>
int fwrite_npy(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
  if (const int refused = refused_write("fwrite_npy", fp, shape, buffer); refused != ndarray_ok) return refused;
  // Format 1.0: magic, version, a little-endian 16-bit header length, then the header, a Python
  // dict padded with spaces and ended by a newline so that the data starts at a multiple of 64.
  // At most 32 dimensions of at most 10 digits keep the header far below 2^16 bytes.
  std::string header = std::string("{'descr': '") + npy_descr(buffer->data) + "', 'fortran_order': False, 'shape': (";
  for (int i = 0; i < shape->length; ++i) header += std::to_string(shape->data[i]) + (shape->length == 1 ? "," : ", ");
  if (shape->length > 1) header.resize(header.size() - 2);
  header += "), }";
  // numpy's own spare room after the first dimension (21 digits in all), so that the bytes are
  // those numpy.save writes.
  if (shape->length > 0) header.append(21 - std::to_string(shape->data[0]).size(), ' ');
  const size_t preamble = 10;
  header.append(63 - (preamble + header.size()) % 64, ' ');
  header += '\n';
  const uint16_t length = static_cast<uint16_t>(header.size());
  const unsigned char head[10] = {0x93,
                                  'N',
                                  'U',
                                  'M',
                                  'P',
                                  'Y',
                                  1,
                                  0,
                                  static_cast<unsigned char>(length & 0xFF),
                                  static_cast<unsigned char>(length >> 8)};
  // A shape of no dimensions is one element in numpy's reading; the buffer holds it.
  bool ok = write_all(fp, head, 1, sizeof head) && write_all(fp, header.data(), 1, header.size());
  ok = ok && write_all(fp, buffer->data, sizeof(T), static_cast<size_t>(buffer->length));
  ok = ok && fflush(fp) == 0;
  return ok ? ndarray_ok : ndarray_write_failed;
}

template <class T>
int fread_ndarray(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer) {
  if (fp == nullptr || shape == nullptr || buffer == nullptr) {
    printf("fread_ndarray: %s\n", fp == nullptr ? "fp=NULL" : "shape or buffer is NULL");
    return fp == nullptr ? ndarray_null_stream : ndarray_refused;
  }
  try {
    int32_t ndim = 0;
    const size_t got = fread(&ndim, 1, sizeof ndim, fp);
    if (got != sizeof ndim) {
      if (ferror(fp)) return read_error();
      if (got == 0) return ndarray_end;  // nothing left: the end of the arrays, not an error
      printf("fread_ndarray: truncated header (no dimension count)\n");
      return ndarray_truncated_header;
    }
    char why[96];
    if (check_ndim(ndim, why, sizeof why) != ndarray_ok) {  // before the dimensions are allocated
      printf("fread_ndarray: %s\n", why);
      return ndarray_bad_ndim;
    }
    cuarray<int> dims;
    dims.resize(ndim);
    if (ndim > 0 && fread(dims.data, sizeof(int32_t), static_cast<size_t>(ndim), fp) != static_cast<size_t>(ndim)) {
      if (ferror(fp)) return read_error();
      printf("fread_ndarray: truncated header (%d dimensions expected)\n", ndim);
      return ndarray_truncated_header;
    }
    if (const int refused = check_shape(dims.data, ndim, why, sizeof why); refused != ndarray_ok) {
      printf("fread_ndarray: %s\n", why);
      return refused;
    }
    // A shape of no dimensions stores no element.
    const size_t n = ndim > 0 ? static_cast<size_t>(shape_size(&dims)) : 0;
    const long long left = remaining_bytes(fp);
    if (left >= 0 && static_cast<unsigned long long>(left) < n * sizeof(T)) {
      printf("fread_ndarray: truncated body (%lld of %zu bytes)\n", left, n * sizeof(T));
      return ndarray_truncated_body;
    }
    // Uninitialised storage is only address space until written: read in bounded chunks, the
    // memory in use never runs ahead of what the stream delivered by more than one chunk, even
    // when an unseekable stream's header claims more than follows.
    cuarray<T> body;
    if (n > 0) {
      body.data = new T[n];
      body.length = static_cast<int>(n);
    }
    const size_t chunk = (size_t(1) << 20) / sizeof(T);
    for (size_t at = 0; at < n;) {
      const size_t want = std::min(chunk, n - at);
      const size_t read = fread(body.data + at, sizeof(T), want, fp);
      at += read;
      if (read == want) continue;
      if (ferror(fp)) return read_error();
      printf("fread_ndarray: truncated body (%zu of %zu elements)\n", at, n);
      return ndarray_truncated_body;
    }
    *shape = std::move(dims);
    *buffer = std::move(body);
    return ndarray_ok;
  } catch (const std::bad_alloc&) {
    printf("fread_ndarray: out of memory\n");
    return ndarray_out_of_memory;
  }
}

template class cuarray<float>;
template class cuarray<int>;
template class cuarray<random::xoroshiro::xs64ss_state>;
template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);
template int fwrite_npy<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_npy<int>(FILE*, const cuarray<int>*, const cuarray<int>*);
template int fread_ndarray<float>(FILE*, cuarray<int>*, cuarray<float>*);
template int fread_ndarray<int>(FILE*, cuarray<int>*, cuarray<int>*);

}  // namespace vevorez
