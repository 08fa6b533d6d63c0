// The driver API's calls, for cuda.h: each stops the build with one line naming it. The list is
// not_offered.def.
#pragma once

#define HOSTGPU_NOT_OFFERED_CALL(name, what)
#define HOSTGPU_NOT_OFFERED_DEVICE(name, what)
#define HOSTGPU_NOT_OFFERED_TYPE(name, what)
#define HOSTGPU_NOT_OFFERED_VALUE(name, what)
#define HOSTGPU_NOT_OFFERED_TEMPLATE(name, what)
#define HOSTGPU_NOT_OFFERED_GROUP_CALL(name, what)
#define HOSTGPU_NOT_OFFERED_GROUP_TYPE(name, what)
#define HOSTGPU_NOT_OFFERED_PART(name, what)
#define HOSTGPU_NOT_OFFERED_DRIVER(name, what) \
  template <class... A>                        \
  int name(A&&...) {                           \
    HOSTGPU_REFUSE(name, what, A...);          \
    return 0;                                  \
  }
#include "hostgpu/detail/not_offered.def"
