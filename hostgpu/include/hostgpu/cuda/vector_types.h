// hostgpu's vector_types.h: the runtime header, as the toolkit's includes it.
#pragma once
#include "cuda_runtime.h"
