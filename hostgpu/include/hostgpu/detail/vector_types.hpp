// CUDA's vector types (char1 ... double4, with the unsigned and long long ones) and their make_
// functions, with the sizes and alignments nvcc gives them, so that structures holding them have
// the same layout on both backends. Part of hostgpu/hostgpu.hpp.
#pragma once

#ifndef HOSTGPU_HOSTGPU_HPP_INSIDE
#error "include hostgpu/hostgpu.hpp, not hostgpu/detail/vector_types.hpp"
#endif

#define HOSTGPU_VECTOR_TYPES(T, name, align2, align4)                                  \
  struct name##1 {                                                                     \
    T x;                                                                               \
  };                                                                                   \
  struct alignas(align2) name##2 {                                                     \
    T x, y;                                                                            \
  };                                                                                   \
  struct name##3 {                                                                     \
    T x, y, z;                                                                         \
  };                                                                                   \
  struct alignas(align4) name##4 {                                                     \
    T x, y, z, w;                                                                      \
  };                                                                                   \
  inline constexpr name##1 make_##name##1(T x) { return name##1 {x}; }                 \
  inline constexpr name##2 make_##name##2(T x, T y) { return name##2 {x, y}; }         \
  inline constexpr name##3 make_##name##3(T x, T y, T z) { return name##3 {x, y, z}; } \
  inline constexpr name##4 make_##name##4(T x, T y, T z, T w) { return name##4 {x, y, z, w}; }

HOSTGPU_VECTOR_TYPES(signed char, char, 2, 4)
HOSTGPU_VECTOR_TYPES(unsigned char, uchar, 2, 4)
HOSTGPU_VECTOR_TYPES(short, short, 4, 8)
HOSTGPU_VECTOR_TYPES(unsigned short, ushort, 4, 8)
HOSTGPU_VECTOR_TYPES(int, int, 8, 16)
HOSTGPU_VECTOR_TYPES(unsigned int, uint, 8, 16)
HOSTGPU_VECTOR_TYPES(long, long, 16, 16)
HOSTGPU_VECTOR_TYPES(unsigned long, ulong, 16, 16)
HOSTGPU_VECTOR_TYPES(long long, longlong, 16, 16)
HOSTGPU_VECTOR_TYPES(unsigned long long, ulonglong, 16, 16)
HOSTGPU_VECTOR_TYPES(float, float, 8, 16)
HOSTGPU_VECTOR_TYPES(double, double, 16, 16)
#undef HOSTGPU_VECTOR_TYPES
