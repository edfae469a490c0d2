#pragma once
#include <cstddef>
#include <utility>

namespace divu {

// The grid indices [start, end) of the window that holds every sample of an
// extent of n samples from `first`, starts on a multiple of the granularity
// and holds a multiple of it, at least min_length samples.
std::pair<long long, long long> padded_extent(long long first, std::size_t n, long long granularity,
                                              long long min_length);

}  // namespace divu
