#include "vuvuvera3/cuvec3i.hpp"

// Every operation of this type is inline in its header, so that kernels compile it where they use it.
