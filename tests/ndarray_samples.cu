// Writes sample ndarray files into the directory given as the only argument, for the readers of
// other languages to test against: floats.bin and ints.bin hold three arrays each, fill.bin one
// 256 x 256 uniform fill.
#include <cstdio>
#include <string>

#include "vuvuvera3/vuvuvera3.hpp"

using vevorez::cuarray;

namespace {

template <class T>
cuarray<T> values(std::initializer_list<T> v) {
  cuarray<T> a;
  a.resize(static_cast<int>(v.size()));
  int i = 0;
  for (T x : v) a.data[i++] = x;
  return a;
}

template <class T>
bool write(FILE* f, std::initializer_list<int> dims, const cuarray<T>& data) {
  const cuarray<int> shape = values<int>(dims);
  return vevorez::fwrite_ndarray(f, &shape, &data) == vevorez::ndarray_ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: ndarray_samples <directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  FILE* f = fopen((dir + "/floats.bin").c_str(), "wb");
  ok = f && write(f, {2, 3}, values<float>({0, 0.5f, 1, 1.5f, 2, 2.5f})) && write(f, {4, 0}, cuarray<float>()) &&
       write(f, {3}, values<float>({-1.5f, 1e30f, 0.25f}));
  if (f) fclose(f);
  FILE* g = fopen((dir + "/ints.bin").c_str(), "wb");
  ok = ok && g && write(g, {2, 2}, values<int>({-1, 0, 7, 2147483647})) && write(g, {}, values<int>({42})) &&
       write(g, {2, 1, 3}, values<int>({-3, -2, -1, 0, 1, 2}));
  if (g) fclose(g);
  FILE* h = fopen((dir + "/fill.bin").c_str(), "wb");
  cuarray<float> fill;
  fill.resize(256 * 256);
  vevorez::random::xoroshiro::xs64ss_state s(5u);
  vevorez::random::hbuff_randf(fill.data, fill.length, &s);
  ok = ok && h && write(h, {256, 256}, fill);
  if (h) fclose(h);
  return ok ? 0 : 1;
}
