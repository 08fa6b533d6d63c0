// hostgpu's cooperative_groups/reduce.h: cg::reduce and its operators are in cooperative_groups.h.
#pragma once
#include "../cooperative_groups.h"
