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

// The one line a use of what is not offered stops the build with; the last arguments name the
// template parameters the assertion depends on, so that it fires only where the name is used.
#define HOSTGPU_REFUSE(name, what, ...) \
  static_assert(hostgpu::detail::not_offered<__VA_ARGS__>, what " (" #name ") is not offered by the host backend")

// A call instantiates the function, whose assertion names it. A type is a class template's
// specialisation whose definition asserts: declaring an object of it, or reaching into it, stops
// the build. A value (an enumerator or constant) is an object of such a type, declared only: any
// use of its value completes the type. Each converts from and to anything, so that the assertion
// is the only error a use makes. A template (the older toolkits' texture references) asserts in
// each of its specialisations.
#define HOSTGPU_NOT_OFFERED_CALL(name, what) \
  template <class... A>                      \
  cudaError_t name(A&&...) {                 \
    HOSTGPU_REFUSE(name, what, A...);        \
    return cudaErrorNotSupported;            \
  }
#define HOSTGPU_NOT_OFFERED_DEVICE(name, what) \
  template <class R = int, class... A>         \
  R name(A&&...) {                             \
    HOSTGPU_REFUSE(name, what, A...);          \
    return R();                                \
  }
#define HOSTGPU_NOT_OFFERED_TYPE(name, what) \
  namespace hostgpu::not_offered_types {     \
  template <class T = void>                  \
  struct name {                              \
    HOSTGPU_REFUSE(name, what, T);           \
    template <class... U>                    \
    name(U&&...) {}                          \
  };                                         \
  }                                          \
  using name = hostgpu::not_offered_types::name<>;
#define HOSTGPU_NOT_OFFERED_VALUE(name, what) \
  namespace hostgpu::not_offered_values {     \
  template <class T = void>                   \
  struct name {                               \
    HOSTGPU_REFUSE(name, what, T);            \
    template <class U>                        \
    constexpr operator U() const {            \
      return U();                             \
    }                                         \
  };                                          \
  }                                           \
  extern const hostgpu::not_offered_values::name<> name;
#define HOSTGPU_NOT_OFFERED_TEMPLATE(name, what) \
  template <class T, auto... A>                  \
  struct name {                                  \
    HOSTGPU_REFUSE(name, what, T);               \
  };
#define HOSTGPU_NOT_OFFERED_DRIVER(name, what)
#define HOSTGPU_NOT_OFFERED_GROUP_CALL(name, what)
#define HOSTGPU_NOT_OFFERED_GROUP_TYPE(name, what)
#define HOSTGPU_NOT_OFFERED_PART(name, what)
#include "hostgpu/detail/not_offered.def"
