#pragma once
#include <cstddef>

namespace divu {

// First index in [lo, hi) at which pred turns true (hi if it never does), for
// a predicate that is false and then true along the indices: the ends of runs
// of samples whose per-sample expression is monotone in the index.
template <class Pred>
std::size_t first_true(std::size_t lo, std::size_t hi, Pred pred) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace divu
