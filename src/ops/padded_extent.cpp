/*
 * Rounds the window's start down and its length up to the granularity, in 128-bit arithmetic so
 * that the sums cannot wrap before the range check.
 */
#include "ops/padded_extent.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ops/granule.hpp"

namespace divu {

namespace {
__extension__ typedef __int128 wide;
}  // namespace

std::pair<long long, long long> padded_extent(long long first, std::size_t n, long long granularity,
                                              long long min_length) {
  const Granule g(granularity);
  const wide start = static_cast<wide>(first) - g.rem(first);
  const wide needed = static_cast<wide>(g.rem(first)) + static_cast<wide>(n);
  // With first -3, n 10 and granularity 8, start is -8 and needed is 5 + 10 = 15, so length
  // becomes 16 and the window [-8, 8).
  wide length = needed + (needed % granularity ? granularity - needed % granularity : 0);
  const wide least =
      static_cast<wide>(min_length) + (min_length % granularity ? granularity - min_length % granularity : 0);
  length = std::max(length, least);
  if (start + length > std::numeric_limits<long long>::max())
    throw std::runtime_error("Padded window lies beyond the range of grid indices.");
  return {static_cast<long long>(start), static_cast<long long>(start + length)};
}

}  // namespace divu
