// The parts of the CUDA runtime the host backend does not offer, declared so that a program using
// one stops the build with one line naming it, not with an undeclared name or a toolkit header's
// redefinitions. The list is not_offered.def. Part of hostgpu/hostgpu.hpp.
#pragma once

#ifndef HOSTGPU_HOSTGPU_HPP_INSIDE
#error "include hostgpu/hostgpu.hpp, not hostgpu/detail/not_offered.hpp"
#endif

namespace hostgpu::detail {
template <class...>
constexpr bool not_offered = false;
}  // namespace hostgpu::detail

// A call instantiates the function, whose assertion names it. A type is a class template's
// specialisation whose definition asserts: declaring an object of it, or reaching into it, stops
// the build. A value (an enumerator or constant) is an object of such a type, declared only: any
// use of its value completes the type. Each converts from and to anything, so that the assertion
// is the only error a use makes. A template (the older toolkits' texture references) asserts in
// each of its specialisations.
#define HOSTGPU_NOT_OFFERED_CALL(name, what)                                                                   \
  template <class... A>                                                                                        \
  cudaError_t name(A&&...) {                                                                                   \
    static_assert(hostgpu::detail::not_offered<A...>, what " (" #name ") is not offered by the host backend"); \
    return cudaErrorNotSupported;                                                                              \
  }
#define HOSTGPU_NOT_OFFERED_DEVICE(name, what)                                                                 \
  template <class R = int, class... A>                                                                         \
  R name(A&&...) {                                                                                             \
    static_assert(hostgpu::detail::not_offered<A...>, what " (" #name ") is not offered by the host backend"); \
    return R();                                                                                                \
  }
#define HOSTGPU_NOT_OFFERED_TYPE(name, what)                                                                \
  namespace hostgpu::not_offered_types {                                                                    \
  template <class T = void>                                                                                 \
  struct name {                                                                                             \
    static_assert(hostgpu::detail::not_offered<T>, what " (" #name ") is not offered by the host backend"); \
    template <class... U>                                                                                   \
    name(U&&...) {}                                                                                         \
  };                                                                                                        \
  }                                                                                                         \
  using name = hostgpu::not_offered_types::name<>;
#define HOSTGPU_NOT_OFFERED_VALUE(name, what)                                                               \
  namespace hostgpu::not_offered_values {                                                                   \
  template <class T = void>                                                                                 \
  struct name {                                                                                             \
    static_assert(hostgpu::detail::not_offered<T>, what " (" #name ") is not offered by the host backend"); \
    template <class U>                                                                                      \
    constexpr operator U() const {                                                                          \
      return U();                                                                                           \
    }                                                                                                       \
  };                                                                                                        \
  }                                                                                                         \
  extern const hostgpu::not_offered_values::name<> name;
#define HOSTGPU_NOT_OFFERED_TEMPLATE(name, what)                                                            \
  template <class T, auto... A>                                                                             \
  struct name {                                                                                             \
    static_assert(hostgpu::detail::not_offered<T>, what " (" #name ") is not offered by the host backend"); \
  };
#define HOSTGPU_NOT_OFFERED_DRIVER(name, what)
#define HOSTGPU_NOT_OFFERED_GROUP_CALL(name, what)
#define HOSTGPU_NOT_OFFERED_GROUP_TYPE(name, what)
#define HOSTGPU_NOT_OFFERED_PART(name, what)
#include "hostgpu/detail/not_offered.def"
#undef HOSTGPU_NOT_OFFERED_CALL
#undef HOSTGPU_NOT_OFFERED_DEVICE
#undef HOSTGPU_NOT_OFFERED_TYPE
#undef HOSTGPU_NOT_OFFERED_VALUE
#undef HOSTGPU_NOT_OFFERED_TEMPLATE
#undef HOSTGPU_NOT_OFFERED_DRIVER
#undef HOSTGPU_NOT_OFFERED_GROUP_CALL
#undef HOSTGPU_NOT_OFFERED_GROUP_TYPE
#undef HOSTGPU_NOT_OFFERED_PART
