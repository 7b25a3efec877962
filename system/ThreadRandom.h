// The uniform pseudo-random numbers of the system's temporary and random file
// names: one generator per thread, seeded from the kernel's random source on
// the thread's first draw, so threads never share generator state.
// System services.
#pragma once

#include <cstdint>

namespace sys {

// A uniformly drawn value 0 .. Range - 1 from the calling thread's generator;
// 0 for a Range of 0 or less. Never raises; safe on any thread at once.
int64_t ThreadRandom(int64_t Range);

}  // namespace sys
