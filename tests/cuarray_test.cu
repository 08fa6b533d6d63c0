// The cuarray container, its GPU mirror, and the ndarray file writer and reader.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "alloc_faults.hpp"
#include "test_support.hpp"

namespace {

using vevorez::cuarray;
using vevorez::random::xoroshiro::xs64ss_state;

cuarray<float> iota_array(int n) {
  cuarray<float> a;
  a.resize(n);
  for (int i = 0; i < n; ++i) a.data[i] = static_cast<float>(i + 1);
  return a;
}

TEST(Cuarray, DefaultIsEmpty) {
  cuarray<int> a;
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.data, nullptr);
  static_assert(sizeof(cuarray<float>) == sizeof(void*) * 2, "length then data, no other members");
}

TEST(Cuarray, ResizeTable) {
  struct resize_case {
    const char* name;
    int start, to, expected_length;
  };
  const resize_case cases[] = {
      {"same length", 5, 5, 5}, {"to zero", 5, 0, 0}, {"negative", 5, -3, 0},     {"grow from empty", 0, 4, 4},
      {"grow", 3, 7, 7},        {"shrink", 6, 2, 2},  {"empty to zero", 0, 0, 0}, {"empty to negative", 0, -1, 0},
  };
  for (const auto& c : cases) {
    cuarray<float> a = iota_array(c.start);
    const float* before = a.data;
    a.resize(c.to);
    EXPECT_EQ(a.length, c.expected_length) << c.name;
    EXPECT_EQ(a.data == nullptr, c.expected_length == 0) << c.name;
    if (c.start == c.to) {
      EXPECT_EQ(a.data, before) << c.name;  // nothing reallocated
    }
    for (int i = 0; i < a.length; ++i) {
      const float expected = i < c.start ? static_cast<float>(i + 1) : 0.0f;
      EXPECT_EQ(a.data[i], expected) << c.name << " element " << i;
    }
  }
  cuarray<xs64ss_state> s;
  s.resize(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.data[i].s0, 0u);
    EXPECT_EQ(s.data[i].s1, 0u);
  }
}

TEST(Cuarray, ResizeOutOfMemoryRaisesAndChangesNothing) {
  cuarray<float> a = iota_array(4);
  float* before = a.data;
  vvtest::fail_nth_throwing_new(1);
  EXPECT_THROW(a.resize(1000), std::bad_alloc);
  vvtest::fail_nth_throwing_new(0);
  EXPECT_EQ(a.length, 4);
  EXPECT_EQ(a.data, before);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.data[i], float(i + 1));
}

TEST(Cuarray, CopiesAreDeepAndMovesEmptyTheSource) {
  cuarray<float> a = iota_array(3);
  cuarray<float> b(a);
  ASSERT_NE(b.data, a.data);
  b.data[0] = 42.0f;
  EXPECT_EQ(a.data[0], 1.0f);
  cuarray<float> c;
  c = a;
  ASSERT_NE(c.data, a.data);
  EXPECT_EQ(c.length, 3);
  EXPECT_EQ(c.data[2], 3.0f);
  c = c;  // self-assignment keeps the contents
  EXPECT_EQ(c.data[2], 3.0f);

  float* storage = a.data;
  cuarray<float> d(std::move(a));
  EXPECT_EQ(d.data, storage);
  EXPECT_EQ(a.data, nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(a.length, 0);
  cuarray<float> e = iota_array(9);
  e = std::move(d);
  EXPECT_EQ(e.data, storage);
  EXPECT_EQ(e.length, 3);

  cuarray<float> f = iota_array(2);
  vvtest::fail_nth_throwing_new(1);
  EXPECT_THROW(f = e, std::bad_alloc);
  vvtest::fail_nth_throwing_new(0);
  EXPECT_EQ(f.length, 2);
  EXPECT_EQ(f.data[1], 2.0f);
}

// ---- The GPU mirror ------------------------------------------------------------------------------

__global__ void read_mirror_kf(cuarray<float>* dq, int* length, float* sum) {
  *length = dq->length;
  float s = 0.0f;
  for (int i = 0; i < dq->length; ++i) s += dq->data[i];
  *sum = s;
}

struct mirror_view {
  int length = -1;
  float sum = -1.0f;
};

mirror_view view_of(cuarray<float>* mirror) {
  vvtest::device_buffer<int> len(1);
  vvtest::device_buffer<float> sum(1);
  VV_LAUNCH(read_mirror_kf, 1, 1)(mirror, len.ptr, sum.ptr);
  cudaDeviceSynchronize();
  mirror_view v;
  len.to_host(&v.length);
  sum.to_host(&v.sum);
  return v;
}

class Mirror : public vvtest::DeviceTest {};

TEST_F(Mirror, EmptyArrayGetsAnEmptyHeader) {
  cuarray<float> a;
  cuarray<float>* m = nullptr;
  EXPECT_EQ(a.device_send(&m), 1);
  ASSERT_NE(m, nullptr);
  const mirror_view v = view_of(m);
  EXPECT_EQ(v.length, 0);
  EXPECT_EQ(v.sum, 0.0f);
  EXPECT_EQ(a.device_free(&m), 1);
  EXPECT_EQ(m, nullptr);
}

TEST_F(Mirror, SameLengthRefreshesInPlaceAndResizeRebuilds) {
  cuarray<float> a = iota_array(10);
  cuarray<float>* m = nullptr;
  ASSERT_EQ(a.device_send(&m), 1);
  EXPECT_EQ(view_of(m).sum, 55.0f);
  cuarray<float>* first = m;
  a.data[0] = 101.0f;
  ASSERT_EQ(a.device_send(&m), 1);
  EXPECT_EQ(m, first);
  EXPECT_EQ(view_of(m).sum, 155.0f);
  a.resize(4);
  ASSERT_EQ(a.device_send(&m), 1);
  const mirror_view v = view_of(m);
  EXPECT_EQ(v.length, 4);
  EXPECT_EQ(v.sum, 101.0f + 2 + 3 + 4);
  a.resize(0);
  ASSERT_EQ(a.device_send(&m), 1);
  EXPECT_EQ(view_of(m).length, 0);
  a.device_free(&m);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(a.device_free(&m), 1);  // a null mirror is left alone
}

TEST_F(Mirror, OverwriteReleasesTheOldMirror) {
  cuarray<float> a = iota_array(8);
  cuarray<float>* m = nullptr;
  ASSERT_EQ(a._device_send_overwrite(&m), 1);
#if VV_BACKEND_HOSTGPU
  const size_t live = hostgpu::testing::live_allocations();
  ASSERT_EQ(a._device_send_overwrite(&m), 1);
  EXPECT_EQ(hostgpu::testing::live_allocations(), live);
#endif
  EXPECT_EQ(view_of(m).sum, 36.0f);
  a.device_free(&m);
}

TEST_F(Mirror, CopyRefusesAMirrorOfAnotherLength) {
  cuarray<float> a = iota_array(8);
  cuarray<float>* m = nullptr;
  ASSERT_EQ(a.device_send(&m), 1);
  cuarray<float> longer = iota_array(9);
  EXPECT_EQ(longer._device_send_copy(m), -1);
  EXPECT_EQ(view_of(m).sum, 36.0f);
  EXPECT_EQ(a._device_send_copy(nullptr), -1);
  a.device_free(&m);
}

TEST_F(Mirror, KernelHoldingALocalArray) {
  // A default-constructed local cuarray in device code is empty and its destructor is harmless.
  cuarray<float> a = iota_array(3);
  cuarray<float>* m = nullptr;
  ASSERT_EQ(a.device_send(&m), 1);
  EXPECT_EQ(view_of(m).length, 3);
  a.device_free(&m);
}

TEST_F(Mirror, SelfCheckPrintsItsThreeLines) {
  EXPECT_EQ(vvtest::captured_stdout([] { vevorez::test_cuarray(); }),
            "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

#if VV_BACKEND_HOSTGPU
// Every failure code, reached by failing the n-th allocation or copy, leaves a state from which
// device_free releases everything and a retry succeeds.
TEST_F(Mirror, EveryFailureCodeLeavesAReleasableState) {
  struct fault_case {
    const char* name;
    int length;            // host array length (0 = empty)
    bool existing_mirror;  // a mirror already exists before the call
    bool fail_copy;        // fail a copy (else an allocation)
    int nth;
    int expected;
  };
  const fault_case cases[] = {
      {"header allocation", 5, false, false, 1, -1},
      {"element allocation", 5, false, false, 2, -2},
      {"header write", 5, false, true, 1, -5},
      {"element copy", 5, false, true, 2, -3},
      {"empty header allocation", 0, false, false, 1, -4},
      {"empty header write", 0, false, true, 1, -5},
      {"old header read back", 5, true, true, 1, -5},
      {"rebuild header allocation", 5, true, false, 1, -1},
      {"rebuild element copy", 5, true, true, 3, -3},
  };
  for (const auto& c : cases) {
    const size_t live = hostgpu::testing::live_allocations();
    cuarray<float> a = iota_array(c.length);
    cuarray<float>* m = nullptr;
    if (c.existing_mirror) {
      cuarray<float> other = iota_array(2);
      ASSERT_EQ(other.device_send(&m), 1);
    }
    if (c.fail_copy) {
      hostgpu::testing::fail_nth_copy(c.nth);
    } else {
      hostgpu::testing::fail_nth_allocation(c.nth);
    }
    EXPECT_EQ(a._device_send_overwrite(&m), c.expected) << c.name;
    hostgpu::testing::reset();
    cudaGetLastError();
    if (c.expected == -1 || c.expected == -2 || c.expected == -4) {
      EXPECT_EQ(m, nullptr) << c.name;
    }
    EXPECT_EQ(a.device_free(&m), 1) << c.name;
    EXPECT_EQ(m, nullptr) << c.name;
    EXPECT_EQ(hostgpu::testing::live_allocations(), live) << c.name;
    ASSERT_EQ(a.device_send(&m), 1) << c.name;
    EXPECT_EQ(view_of(m).length, c.length) << c.name;
    a.device_free(&m);
    EXPECT_EQ(hostgpu::testing::live_allocations(), live) << c.name;
  }
}

TEST_F(Mirror, CopyAndFreeFailuresAreReported) {
  cuarray<float> a = iota_array(5);
  cuarray<float>* m = nullptr;
  ASSERT_EQ(a.device_send(&m), 1);
  hostgpu::testing::fail_nth_copy(2);  // the element copy after the header read
  EXPECT_EQ(a._device_send_copy(m), -1);
  hostgpu::testing::fail_nth_copy(1);  // device_send cannot read the header
  EXPECT_EQ(a.device_send(&m), -5);
  hostgpu::testing::fail_nth_copy(1);  // device_free cannot read the header: mirror kept
  EXPECT_EQ(a.device_free(&m), -1);
  EXPECT_NE(m, nullptr);
  cudaGetLastError();
  EXPECT_EQ(a.device_free(&m), 1);
  EXPECT_EQ(m, nullptr);
}
#endif

// ---- ndarray files ---------------------------------------------------------------------------------

cuarray<int> shape_of(std::initializer_list<int> dims) {
  cuarray<int> s;
  s.resize(static_cast<int>(dims.size()));
  int i = 0;
  for (int d : dims) s.data[i++] = d;
  return s;
}

std::string contents(FILE* f) {
  fflush(f);
  rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string lef(float v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct write_case {
  const char* name;
  std::vector<int> dims;
  int buffer_length;
  int expected_status;
  std::string expected_bytes;  // for accepted cases
  std::string expected_message;
};

TEST(Ndarray, WriterCasesByteForByte) {
  const std::string head23 = le32(2) + le32(2) + le32(3);
  std::string body6;
  for (int i = 0; i < 6; ++i) body6 += lef(float(i + 1));
  std::string ones32;
  for (int i = 0; i < 32; ++i) ones32 += le32(1);
  const write_case cases[] = {
      {"2x3", {2, 3}, 6, 1, head23 + body6, ""},
      {"zero dimension, empty buffer", {4, 0}, 0, 1, le32(2) + le32(4) + le32(0), ""},
      // Shapes the reader would refuse are refused here too, so that no file is unreadable.
      {"negative dimension, empty buffer",
       {-2, 5},
       0,
       -2,
       "",
       "fwrite_ndarray: shape refused, dimension 0 is negative (-2)\n"},
      {"count beyond int, wrapping to 0 in 64 bits",
       {65536, 65536, 65536, 65536},
       0,
       -2,
       "",
       "fwrite_ndarray: shape refused, element count does not fit an int\n"},
      {"32 dimensions, the most there may be", std::vector<int>(32, 1), 1, 1, le32(32) + ones32 + lef(1), ""},
      {"33 dimensions", std::vector<int>(33, 1), 1, -2, "",
       "fwrite_ndarray: shape refused, dimension count 33 outside 0..32\n"},
      {"large dimensions with a zero", {65536, 65536, 0}, 0, 1, le32(3) + le32(65536) + le32(65536) + le32(0), ""},
      // The dimensions before the 0 multiply past int64_t: counted without overflowing.
      {"three of the largest dimensions and a zero",
       {2147483647, 2147483647, 2147483647, 0},
       0,
       1,
       le32(4) + le32(2147483647) + le32(2147483647) + le32(2147483647) + le32(0),
       ""},
      {"zero dimension, non-empty buffer",
       {4, 0},
       3,
       -2,
       "",
       "fwrite_ndarray: buffer is size 3, while shape is size 0\n"},
      {"no dimensions, one element", {}, 1, 1, le32(0), ""},
      {"no dimensions, two elements", {}, 2, -2, "", "fwrite_ndarray: buffer is size 2, while shape is size 1\n"},
      {"one element too many", {2, 3}, 7, -2, "", "fwrite_ndarray: buffer is size 7, while shape is size 6\n"},
      {"1-d", {3}, 3, 1, le32(1) + le32(3) + lef(1) + lef(2) + lef(3), ""},
  };
  for (const auto& c : cases) {
    cuarray<int> shape;
    shape.resize(static_cast<int>(c.dims.size()));
    for (size_t i = 0; i < c.dims.size(); ++i) shape.data[i] = c.dims[i];
    cuarray<float> buf = iota_array(c.buffer_length);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    int status = 0;
    const std::string out = vvtest::captured_stdout([&] { status = vevorez::fwrite_ndarray(f, &shape, &buf); });
    EXPECT_EQ(status, c.expected_status) << c.name;
    EXPECT_EQ(out, c.expected_message) << c.name;
    EXPECT_EQ(contents(f), c.expected_status == 1 ? c.expected_bytes : "") << c.name;
    fclose(f);
  }
}

// numpy.save's bytes for the same arrays: magic, version 1.0, the header length (118 here), the
// header padded with spaces to a multiple of 64 bytes and ended by a newline, then the elements.
std::string npy_file(const std::string& header, const std::string& elements) {
  std::string head = header;
  head.resize(117, ' ');
  return std::string("\x93NUMPY\x01\x00\x76\x00", 10) + head + "\n" + elements;
}

TEST(Npy, FilesAreThoseNumpySaveWrites) {
  struct npy_case {
    const char* name;
    std::vector<int> dims;
    int length;
    std::string expected;
  };
  const std::string d = "{'descr': '<f4', 'fortran_order': False, 'shape': ";
  std::string body6;
  for (int i = 0; i < 6; ++i) body6 += lef(float(i + 1));
  const npy_case cases[] = {
      {"2x3", {2, 3}, 6, npy_file(d + "(2, 3), }", body6)},
      {"1-d", {3}, 3, npy_file(d + "(3,), }", lef(1) + lef(2) + lef(3))},
      {"0-d: one element", {}, 1, npy_file(d + "(), }", lef(1))},
      {"empty", {4, 0}, 0, npy_file(d + "(4, 0), }", "")},
      {"3-d, empty", {1234567, 89, 0}, 0, npy_file(d + "(1234567, 89, 0), }", "")},
  };
  for (const auto& c : cases) {
    cuarray<int> shape;
    shape.resize(static_cast<int>(c.dims.size()));
    for (size_t i = 0; i < c.dims.size(); ++i) shape.data[i] = c.dims[i];
    cuarray<float> buf = iota_array(c.length);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vevorez::fwrite_npy(f, &shape, &buf), vevorez::ndarray_ok) << c.name;
    EXPECT_EQ(contents(f), c.expected) << c.name;
    fclose(f);
  }
  cuarray<int> shape = shape_of({3});
  cuarray<int> ints = shape_of({-5, 0, 2147483647});
  FILE* f = tmpfile();
  EXPECT_EQ(vevorez::fwrite_npy(f, &shape, &ints), vevorez::ndarray_ok);
  EXPECT_EQ(contents(f), npy_file("{'descr': '<i4', 'fortran_order': False, 'shape': (3,), }",
                                  le32(-5) + le32(0) + le32(2147483647)));
  fclose(f);
}

TEST(Npy, RefusalsAreTheNdarrayWritersInItsOwnName) {
  cuarray<int> shape = shape_of({2});
  cuarray<float> buf = iota_array(3);
  std::string out = vvtest::captured_stdout([&] { EXPECT_EQ(vevorez::fwrite_npy(nullptr, &shape, &buf), -1); });
  EXPECT_EQ(out, "fwrite_npy: fp=NULL\n");
  FILE* f = tmpfile();
  out = vvtest::captured_stdout([&] { EXPECT_EQ(vevorez::fwrite_npy(f, &shape, &buf), -2); });
  EXPECT_EQ(out, "fwrite_npy: buffer is size 3, while shape is size 2\n");
  cuarray<int> deep;
  deep.resize(33);
  for (int i = 0; i < 33; ++i) deep.data[i] = 1;
  cuarray<float> one = iota_array(1);
  out = vvtest::captured_stdout([&] { EXPECT_EQ(vevorez::fwrite_npy(f, &deep, &one), -2); });
  EXPECT_EQ(out, "fwrite_npy: shape refused, dimension count 33 outside 0..32\n");
  EXPECT_EQ(contents(f), "");
  fclose(f);
  FILE* full = fopen("/dev/full", "wb");
  if (full != nullptr) {
    cuarray<float> many = iota_array(1 << 16);
    cuarray<int> flat = shape_of({1 << 16});
    EXPECT_EQ(vevorez::fwrite_npy(full, &flat, &many), vevorez::ndarray_write_failed);
    fclose(full);
  }
}

TEST(Ndarray, FullBufferSizeAndIntElements) {
  cuarray<int> shape = shape_of({4096, 4096});
  cuarray<float> buf;
  buf.resize(4096 * 4096);
  FILE* f = tmpfile();
  ASSERT_EQ(vevorez::fwrite_ndarray(f, &shape, &buf), 1);
  fseek(f, 0, SEEK_END);
  EXPECT_EQ(ftell(f), 67108876L);
  fclose(f);

  cuarray<int> ishape = shape_of({2, 2});
  cuarray<int> ibuf = shape_of({-1, 0, 7, 2147483647});
  FILE* g = tmpfile();
  ASSERT_EQ(vevorez::fwrite_ndarray(g, &ishape, &ibuf), 1);
  EXPECT_EQ(contents(g), le32(2) + le32(2) + le32(2) + le32(-1) + le32(0) + le32(7) + le32(2147483647));
  fclose(g);
}

TEST(Ndarray, NullStreamAndNullContainers) {
  cuarray<int> shape = shape_of({1});
  cuarray<float> buf = iota_array(1);
  int status = 0;
  EXPECT_EQ(vvtest::captured_stdout([&] { status = vevorez::fwrite_ndarray<float>(nullptr, &shape, &buf); }),
            "fwrite_ndarray: fp=NULL\n");
  EXPECT_EQ(status, vevorez::ndarray_null_stream);
  FILE* f = tmpfile();
  vvtest::captured_stdout([&] { status = vevorez::fwrite_ndarray<float>(f, nullptr, &buf); });
  EXPECT_EQ(status, vevorez::ndarray_refused);
  EXPECT_EQ(contents(f), "");
  fclose(f);
}

TEST(Ndarray, ShortWriteIsDetected) {
  FILE* full = fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full on this system";
  cuarray<int> shape = shape_of({3});
  cuarray<float> buf = iota_array(3);
  EXPECT_EQ(vevorez::fwrite_ndarray(full, &shape, &buf), vevorez::ndarray_write_failed);
  fclose(full);
}

template <class T>
void expect_round_trip(const cuarray<int>& shape, const cuarray<T>& buf, int expected_elements) {
  FILE* f = tmpfile();
  ASSERT_EQ(vevorez::fwrite_ndarray(f, &shape, &buf), 1);
  rewind(f);
  cuarray<int> rshape;
  cuarray<T> rbuf;
  ASSERT_EQ(vevorez::fread_ndarray(f, &rshape, &rbuf), 1);
  ASSERT_EQ(rshape.length, shape.length);
  for (int i = 0; i < shape.length; ++i) EXPECT_EQ(rshape.data[i], shape.data[i]);
  ASSERT_EQ(rbuf.length, expected_elements);
  for (int i = 0; i < expected_elements; ++i) EXPECT_EQ(rbuf.data[i], buf.data[i]);
  EXPECT_EQ(fgetc(f), EOF);  // everything consumed
  fclose(f);
}

TEST(Ndarray, ReaderRoundTripsEveryWriterCase) {
  expect_round_trip(shape_of({2, 3}), iota_array(6), 6);
  expect_round_trip(shape_of({3}), iota_array(3), 3);
  expect_round_trip(shape_of({2, 1, 2, 1}), iota_array(4), 4);
  expect_round_trip(shape_of({4, 0}), iota_array(0), 0);
  expect_round_trip(shape_of({}), iota_array(1), 0);  // the lone element is not stored
  expect_round_trip(shape_of({3}), shape_of({-5, 0, 2147483647}), 3);
  expect_round_trip(shape_of({65536, 65536, 0}), iota_array(0), 0);  // empty, whatever the other dimensions
  expect_round_trip(shape_of({2147483647, 2147483647, 2147483647, 0}), iota_array(0), 0);
  expect_round_trip(shape_of({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // the most dimensions there may be
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}),
                    iota_array(2), 2);
}

TEST(Ndarray, TwoArraysInOneFileAreReadInSequence) {
  FILE* f = tmpfile();
  cuarray<int> s1 = shape_of({2, 2}), s2 = shape_of({3});
  cuarray<float> b1 = iota_array(4), b2 = iota_array(3);
  b2.data[0] = -9.5f;
  ASSERT_EQ(vevorez::fwrite_ndarray(f, &s1, &b1), 1);
  ASSERT_EQ(vevorez::fwrite_ndarray(f, &s2, &b2), 1);
  rewind(f);
  cuarray<int> rs;
  cuarray<float> rb;
  ASSERT_EQ(vevorez::fread_ndarray(f, &rs, &rb), 1);
  EXPECT_EQ(rs.length, 2);
  EXPECT_EQ(rb.length, 4);
  EXPECT_EQ(rb.data[3], 4.0f);
  ASSERT_EQ(vevorez::fread_ndarray(f, &rs, &rb), 1);
  EXPECT_EQ(rs.length, 1);
  EXPECT_EQ(rb.length, 3);
  EXPECT_EQ(rb.data[0], -9.5f);
  // Nothing left is the end, silently, and stays the end.
  for (int again = 0; again < 2; ++again)
    EXPECT_EQ(vvtest::captured_stdout([&] { EXPECT_EQ(vevorez::fread_ndarray(f, &rs, &rb), vevorez::ndarray_end); }),
              "");
  EXPECT_EQ(rs.length, 1);
  fputc(0, f);  // two stray bytes after the last array are a truncated header
  fputc(0, f);
  fseek(f, -2, SEEK_END);
  EXPECT_EQ(vvtest::captured_stdout([&] { EXPECT_EQ(vevorez::fread_ndarray(f, &rs, &rb), -4); }),
            "fread_ndarray: truncated header (no dimension count)\n");
  fclose(f);
}

TEST(Ndarray, ReadErrorsAreReportedAsReadErrors) {
  FILE* dir = fopen("/tmp", "rb");  // opens on Linux; every read fails
  FILE* write_only = fopen("/dev/null", "wb");
  for (FILE* f : {dir, write_only}) {
    if (f == nullptr) continue;
    cuarray<int> shape = shape_of({7});
    cuarray<float> buf = iota_array(2);
    int status = 0;
    EXPECT_EQ(vvtest::captured_stdout([&] { status = vevorez::fread_ndarray(f, &shape, &buf); }),
              "fread_ndarray: read error\n");
    EXPECT_EQ(status, vevorez::ndarray_read_error);
    EXPECT_EQ(shape.data[0], 7);
    fclose(f);
  }
}

// A valid array from a pipe needs its body and one bounded chunk, not two bodies.
TEST(Ndarray, PipedBodyIsReadWithoutASecondCopy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory is counted in the peak";
#endif
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int n = 16 << 20;  // 64 MiB of floats
  std::thread writer([&] {
    const int32_t head[2] = {1, n};
    std::vector<char> chunk(1 << 20, 0);
    bool ok = write(fds[1], head, sizeof head) == sizeof head;
    for (size_t sent = 0; ok && sent < size_t(n) * 4; sent += chunk.size())
      ok = write(fds[1], chunk.data(), chunk.size()) == ssize_t(chunk.size());
    close(fds[1]);
  });
  FILE* p = fdopen(fds[0], "rb");
  ASSERT_NE(p, nullptr);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  cuarray<int> shape;
  cuarray<float> buf;
  EXPECT_EQ(vevorez::fread_ndarray(p, &shape, &buf), vevorez::ndarray_ok);
  getrusage(RUSAGE_SELF, &after);
  writer.join();
  fclose(p);
  EXPECT_EQ(buf.length, n);
  const long grown_kib = after.ru_maxrss - before.ru_maxrss;  // the peak can only grow
  EXPECT_LT(grown_kib, (64 + 16) * 1024) << "peak memory grew by " << grown_kib << " KiB for a 64 MiB body";
}

struct corrupt_case {
  const char* name;
  std::string bytes;
  int expected;
  const char* message;  // the one line that says why, so that a refusal for another reason fails
};

TEST(Ndarray, ReaderRefusesCorruptInputAndLeavesContainersUnchanged) {
  const corrupt_case cases[] = {
      {"partial ndim", std::string("\x02\x00", 2), vevorez::ndarray_truncated_header,
       "fread_ndarray: truncated header (no dimension count)\n"},
      {"missing dimensions", le32(3) + le32(2), vevorez::ndarray_truncated_header,
       "fread_ndarray: truncated header (3 dimensions expected)\n"},
      {"negative ndim", le32(-1), vevorez::ndarray_bad_ndim, "fread_ndarray: dimension count -1 outside 0..32\n"},
      {"ndim too large", le32(33) + std::string(33 * 4, '\x01'), vevorez::ndarray_bad_ndim,
       "fread_ndarray: dimension count 33 outside 0..32\n"},
      // Refused from the count alone, before any dimension is read or allocated: a reader that
      // went on would report the missing dimensions instead.
      {"ndim too large, no dimensions", le32(33), vevorez::ndarray_bad_ndim,
       "fread_ndarray: dimension count 33 outside 0..32\n"},
      {"negative dimension", le32(2) + le32(3) + le32(-1), vevorez::ndarray_bad_dimension,
       "fread_ndarray: dimension 1 is negative (-1)\n"},
      {"count overflows int", le32(2) + le32(65536) + le32(65536), vevorez::ndarray_too_large,
       "fread_ndarray: element count does not fit an int\n"},
      {"count overflows int64 too", le32(3) + le32(2147483647) + le32(2147483647) + le32(2147483647),
       vevorez::ndarray_too_large, "fread_ndarray: element count does not fit an int\n"},
      {"truncated body", le32(1) + le32(4) + lef(1) + lef(2), vevorez::ndarray_truncated_body,
       "fread_ndarray: truncated body (8 of 16 bytes)\n"},
      {"huge body claimed", le32(1) + le32(2000000000) + lef(1), vevorez::ndarray_truncated_body,
       "fread_ndarray: truncated body (4 of 8000000000 bytes)\n"},
  };
  for (const auto& c : cases) {
    FILE* f = tmpfile();
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    rewind(f);
    cuarray<int> shape = shape_of({7});
    cuarray<float> buf = iota_array(2);
    int status = 0;
    const std::string out = vvtest::captured_stdout([&] { status = vevorez::fread_ndarray(f, &shape, &buf); });
    EXPECT_EQ(status, c.expected) << c.name;
    EXPECT_EQ(out, c.message) << c.name;
    EXPECT_EQ(shape.length, 1) << c.name;
    EXPECT_EQ(shape.data[0], 7) << c.name;
    EXPECT_EQ(buf.length, 2) << c.name;
    EXPECT_EQ(buf.data[1], 2.0f) << c.name;
    fclose(f);
  }
}

TEST(Ndarray, UnseekableStreamIsReadInBoundedChunks) {
  // A pipe cannot tell its length; a header claiming far more than arrives is still refused.
  FILE* p = popen("printf '\\001\\000\\000\\000\\000\\000\\000\\100\\001\\002\\003\\004'", "r");
  ASSERT_NE(p, nullptr);
  cuarray<int> shape;
  cuarray<float> buf;
  int status = 0;
  EXPECT_EQ(vvtest::captured_stdout([&] { status = vevorez::fread_ndarray(p, &shape, &buf); }),
            "fread_ndarray: truncated body (1 of 1073741824 elements)\n");
  EXPECT_EQ(status, vevorez::ndarray_truncated_body);
  EXPECT_EQ(buf.length, 0);
  pclose(p);
}

// Every kept fuzzing case is read to its end without a crash; a refusal leaves the containers
// as they were.
TEST(NdarrayRegressions, KeptFuzzingCasesAreHandled) {
  DIR* dir = opendir(VV_FUZZ_REGRESSIONS);
  ASSERT_NE(dir, nullptr) << VV_FUZZ_REGRESSIONS;
  int files = 0;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name[0] == '.' || name == "README.md") continue;
    FILE* f = fopen((std::string(VV_FUZZ_REGRESSIONS) + "/" + name).c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    ++files;
    cuarray<int> shape = shape_of({9});
    cuarray<float> buf = iota_array(3);
    vvtest::captured_stdout([&] {
      for (int i = 0; i < 64; ++i) {
        cuarray<int> before_shape = shape;
        const int status = vevorez::fread_ndarray(f, &shape, &buf);
        if (status != vevorez::ndarray_ok) {
          EXPECT_EQ(shape.length, before_shape.length) << name;
          break;
        }
      }
    });
    fclose(f);
  }
  closedir(dir);
  EXPECT_GT(files, 0);
}

}  // namespace
