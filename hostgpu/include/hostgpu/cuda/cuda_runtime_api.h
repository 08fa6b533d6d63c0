// hostgpu's cuda_runtime_api.h: the runtime header, as the toolkit's includes it.
#pragma once
#include "cuda_runtime.h"
