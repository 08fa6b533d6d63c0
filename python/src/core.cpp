// The compiled core of the Python package: a generator state that numpy's Generator can draw
// from (the bitgen_t interface), the library's CPU fills into numpy arrays with the GIL released,
// and the ndarray reader and writer. The Python layer (vuvuvera3/__init__.py) checks arguments,
// holds the state's lock and shapes the results.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>
#include <numpy/random/bitgen.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vuvuvera3/vyrcuarray.hpp"
#include "vuvuvera3/vyrcurandom1_hbuff.hpp"
#include "vuvuvera3/vyrxoroshiro.hpp"
#include "vuvuvera3/zodez_cputhreading.hpp"

namespace nb = nanobind;
using vevorez::random::xoroshiro::xs64ss_state;

namespace {

// numpy keeps a copy of the bitgen_t and calls it with its state pointer: both live in one heap
// block whose address does not change while the Python object lives.
struct bit_state {
  xs64ss_state s;
  bitgen_t bitgen;
};

// numpy calls these through its copy of the bitgen_t's pointers, once per number: the module is
// built for speed, not size, so that the steps are inlined in them.
uint32_t next_uint32(void* p) { return vevorez::random::xoroshiro::xs64ss_next(&static_cast<bit_state*>(p)->s); }
// Two consecutive words, the first in the low half: an array of these viewed as uint32 is the
// 32-bit stream in order (little-endian).
uint64_t next_uint64(void* p) {
  const uint64_t lo = next_uint32(p);
  const uint64_t hi = next_uint32(p);
  return lo | (hi << 32);
}
// The top 53 bits of next_uint64 times 2^-53: [0, 1), numpy's own rule for 64-bit generators.
double next_double(void* p) { return static_cast<double>(next_uint64(p) >> 11) * (1.0 / 9007199254740992.0); }
uint64_t next_raw(void* p) { return next_uint32(p); }

class core_state {
 public:
  core_state(uint32_t s0, uint32_t s1) : st_(new bit_state{}) {
    st_->s = xs64ss_state(s0, s1);
    st_->bitgen = bitgen_t{st_.get(), next_uint64, next_uint32, next_double, next_raw};
  }
  static core_state from_seed(uint32_t seed) {
    const xs64ss_state s(seed);
    return core_state(s.s0, s.s1);
  }
  std::tuple<uint32_t, uint32_t> words() const { return {st_->s.s0, st_->s.s1}; }
  void set_words(uint32_t s0, uint32_t s1) { st_->s = xs64ss_state(s0, s1); }
  void advance(uint64_t steps) {
    nb::gil_scoped_release unlocked;  // a jump costs microseconds; the caller holds the lock
    vevorez::random::xoroshiro::xs64ss_jump(&st_->s, steps);
  }
  xs64ss_state* state() { return &st_->s; }
  bitgen_t* bitgen() { return &st_->bitgen; }

 private:
  std::unique_ptr<bit_state> st_;
};

// A capsule named "BitGenerator" holding the bitgen_t, as numpy's Generator expects; it keeps a
// reference to its owner, so the bitgen_t cannot outlive the state it points into.
nb::object capsule_of(nb::handle owner) {
  core_state& core = nb::cast<core_state&>(owner);
  PyObject* ctx = owner.ptr();
  Py_INCREF(ctx);
  PyObject* cap = PyCapsule_New(core.bitgen(), "BitGenerator",
                                [](PyObject* c) { Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(c))); });
  if (cap == nullptr || PyCapsule_SetContext(cap, ctx) != 0) {
    Py_DECREF(ctx);
    Py_XDECREF(cap);
    throw nb::python_error();
  }
  return nb::steal(cap);
}

template <class T>
using vector_of = nb::ndarray<T, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// The fills write out[0, n) with the GIL released; the state's lock is the caller's.
template <class T, class Fill>
int fill_into(core_state& core, vector_of<T> out, Fill fill) {
  const size_t n = out.shape(0);
  if (n > 2147483647u) throw nb::value_error("more elements than an int counts");
  nb::gil_scoped_release unlocked;
  return fill(out.data(), static_cast<int>(n), core.state());
}

// The layouts of the Python package's fills: the _stream fill, the _like_dbuff fill, and the
// hbuff_ fill (its planner's worker count, or a given one).
enum fill_layout : int { stream_layout = 0, like_dbuff_layout = 1, hbuff_layout = 2 };

// The hbuff_ fill's buffer and final state for W workers, whatever this machine's planner would
// pick: worker k's slice holds the successive draws of the caller's state split off with
// rand_state_increment(k), which the stream fill of the slice gives; the caller's state then
// advances by rand_state_increment(W). One worker draws from the caller's state itself.
template <class T, class Stream>
int workers_fill(T* out, int n, int W, xs64ss_state* state, const Stream& stream) {
  if (W <= 1) return stream(out, n, state);
  const int64_t chunk = std::max<int64_t>(1, n / W);
  for (int k = 0; k < W && int64_t{k} * chunk < n; ++k) {
    const int64_t start = int64_t{k} * chunk;
    const int64_t end = k == W - 1 ? n : std::min<int64_t>(n, start + chunk);
    xs64ss_state worker = *state;
    vevorez::random::rand_state_increment(k, &worker);
    if (stream(out + start, static_cast<int>(end - start), &worker) != vevorez::zodez_success)
      return vevorez::zodez_failure;
  }
  vevorez::random::rand_state_increment(W, state);
  return vevorez::zodez_success;
}

// One kind's fill in the layout asked for; workers > 0 fixes the hbuff_ fill's worker count.
template <class T, class Stream, class Like, class Hbuff>
int fill_kind(core_state& core, vector_of<T> out, int layout, int workers, const Stream& stream, const Like& like,
              const Hbuff& hbuff) {
  return fill_into<T>(core, out, [&](T* p, int n, xs64ss_state* s) {
    if (layout == like_dbuff_layout) return like(p, n, s);
    if (layout == hbuff_layout) return workers > 0 ? workers_fill(p, n, workers, s, stream) : hbuff(p, n, s);
    return stream(p, n, s);
  });
}

// The fill of a kind of draw(state), given its three C++ fills.
template <class T>
using fill_fn = int (*)(T*, int, xs64ss_state*);
template <class T, fill_fn<T> Stream, fill_fn<T> Like, fill_fn<T> Hbuff>
int fill_of(core_state& core, vector_of<T> out, int layout, int workers) {
  return fill_kind(core, out, layout, workers, Stream, Like, Hbuff);
}

int fill_randint(core_state& core, vector_of<int32_t> out, int a, int b, int layout, int workers) {
  using namespace vevorez::random;
  return fill_kind(
      core, out, layout, workers, [=](int* p, int n, xs64ss_state* s) { return hbuff_randint_stream(p, n, a, b, s); },
      [=](int* p, int n, xs64ss_state* s) { return hbuff_randint_like_dbuff(p, n, a, b, s); },
      [=](int* p, int n, xs64ss_state* s) { return hbuff_randint(p, n, a, b, s); });
}

// The next words of the state, one per element (numpy's random_raw); the caller holds the lock.
void fill_raw(core_state& core, vector_of<uint64_t> out) {
  const size_t n = out.shape(0);
  uint64_t* p = out.data();
  nb::gil_scoped_release unlocked;
  xs64ss_state s = *core.state();
  for (size_t i = 0; i < n; ++i) p[i] = vevorez::random::xoroshiro::xs64ss_next(&s);
  *core.state() = s;
}

// Every array of an ndarray file, through the library's reader: (arrays, status, index), where
// each array is (dimensions, elements) and status is the reader's code for array `index` when it
// refused it (ndarray_end when every array was read).
template <class T>
std::tuple<std::vector<std::tuple<std::vector<int>, nb::object>>, int, int> read_file(const std::string& path) {
  std::vector<std::tuple<std::vector<int>, nb::object>> arrays;
  FILE* fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw nb::python_error();
  }
  int status = vevorez::ndarray_ok;
  while (status == vevorez::ndarray_ok) {
    vevorez::cuarray<int> shape;
    vevorez::cuarray<T> body;
    {
      nb::gil_scoped_release unlocked;
      status = vevorez::fread_ndarray(fp, &shape, &body);
    }
    if (status != vevorez::ndarray_ok) break;
    std::vector<int> dims(shape.data, shape.data + shape.length);
    T* data = body.data;
    const size_t n = static_cast<size_t>(body.length);
    body.data = nullptr;  // the array's capsule owns the elements from here on
    body.length = 0;
    nb::capsule owner(data, [](void* p) noexcept { delete[] static_cast<T*>(p); });
    const size_t shape1[1] = {n};
    arrays.emplace_back(std::move(dims), nb::cast(nb::ndarray<nb::numpy, T, nb::ndim<1>>(data, 1, shape1, owner)));
  }
  fclose(fp);
  const int index = static_cast<int>(arrays.size());  // the array the reader stopped at
  return {std::move(arrays), status, index};
}

// Writes (appends) one array through the library's writer; returns the writer's status (a failed
// close is a failed write). A file that cannot be opened raises OSError.
template <class T>
int write_file(const std::string& path, const std::vector<int>& dims, vector_of<const T> elements, bool append) {
  vevorez::cuarray<int> shape;
  shape.resize(static_cast<int>(dims.size()));
  for (size_t i = 0; i < dims.size(); ++i) shape.data[i] = dims[i];
  vevorez::cuarray<T> body;
  body.resize(static_cast<int>(elements.shape(0)));
  for (size_t i = 0; i < elements.shape(0); ++i) body.data[i] = elements.data()[i];
  FILE* fp = fopen(path.c_str(), append ? "ab" : "wb");
  if (fp == nullptr) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw nb::python_error();
  }
  int status = 0;
  {
    nb::gil_scoped_release unlocked;
    status = vevorez::fwrite_ndarray(fp, &shape, &body);
  }
  const bool closed = fclose(fp) == 0;
  return status == vevorez::ndarray_ok && !closed ? vevorez::ndarray_write_failed : status;
}

}  // namespace

NB_MODULE(_core, m) {
  nb::class_<core_state>(m, "State")
      .def(nb::init<uint32_t, uint32_t>(), nb::arg("s0"), nb::arg("s1"))
      .def_static("from_seed", &core_state::from_seed, nb::arg("seed"))
      .def("words", &core_state::words)
      .def("set_words", &core_state::set_words, nb::arg("s0"), nb::arg("s1"))
      .def("advance", &core_state::advance, nb::arg("steps"))
      .def("capsule", [](nb::handle self) { return capsule_of(self); })
      .def("next_uint32", [](core_state& c) { return next_uint32(c.bitgen()->state); })
      .def("fill_raw", &fill_raw, nb::arg("out").noconvert());
  using namespace vevorez::random;
  m.def("fill_randf", &fill_of<float, hbuff_randf_stream, hbuff_randf_like_dbuff, hbuff_randf>, nb::arg("state"),
        nb::arg("out").noconvert(), nb::arg("layout"), nb::arg("workers"));
  m.def("fill_rand", &fill_of<double, hbuff_rand_stream, hbuff_rand_like_dbuff, hbuff_rand>, nb::arg("state"),
        nb::arg("out").noconvert(), nb::arg("layout"), nb::arg("workers"));
  m.def("fill_randnf", &fill_of<float, hbuff_randnf_stream, hbuff_randnf_like_dbuff, hbuff_randnf>, nb::arg("state"),
        nb::arg("out").noconvert(), nb::arg("layout"), nb::arg("workers"));
  m.def("fill_randn", &fill_of<double, hbuff_randn_stream, hbuff_randn_like_dbuff, hbuff_randn>, nb::arg("state"),
        nb::arg("out").noconvert(), nb::arg("layout"), nb::arg("workers"));
  m.def("fill_randint", &fill_randint, nb::arg("state"), nb::arg("out").noconvert(), nb::arg("a"), nb::arg("b"),
        nb::arg("layout"), nb::arg("workers"));
  m.def("planned_workers", &vevorez::util::vivide_cputhreading_threadplan_cached, nb::arg("n"));
  m.def("planned_workers_for", &vevorez::util::vivide_cputhreading_threadplan_for, nb::arg("n"), nb::arg("hw"));
  m.def("read_float32", &read_file<float>, nb::arg("path"));
  m.def("read_int32", &read_file<int>, nb::arg("path"));
  m.def("write_float32", &write_file<float>, nb::arg("path"), nb::arg("dims"), nb::arg("elements").noconvert(),
        nb::arg("append"));
  m.def("write_int32", &write_file<int>, nb::arg("path"), nb::arg("dims"), nb::arg("elements").noconvert(),
        nb::arg("append"));
  m.attr("NDARRAY_MAX_NDIM") = vevorez::ndarray_max_ndim;
}
