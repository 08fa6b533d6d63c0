// Included first by every private header of hostgpu's sources: they are not part of its interface.
#pragma once

#ifndef HOSTGPU_BUILDING
#error "hostgpu's private headers are for its own sources; include hostgpu/hostgpu.hpp instead"
#endif
