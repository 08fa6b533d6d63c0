// hostgpu's device_launch_parameters.h: the runtime header, as the toolkit's includes it.
#pragma once
#include "cuda_runtime.h"
