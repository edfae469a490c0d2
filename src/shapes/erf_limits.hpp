#pragma once
#include <cstddef>

namespace divu {

// Where std::erf saturates in double precision: erf(x) == 1.0 exactly for
// every x >= upper, and erf(x) == -1.0 exactly for every x <= lower. Found
// once, at first use, from this machine's std::erf itself.
struct ErfLimits {
  double upper;
  double lower;
};

const ErfLimits& erf_limits();

// The runs of indices 0 .. n-1 where erf(arg(i)) is exactly +-1, for an
// argument that is monotone along the indices: erf is `head` (+1 or -1) for
// i < head_end and `tail` (the other sign) for i >= tail_begin, and varies in
// between. A NaN argument belongs to neither run.
struct ErfRuns {
  std::size_t head_end;
  std::size_t tail_begin;
  double head;
  double tail;

  // Whether erf(arg(i)) is known without the call, and then its value.
  bool known(std::size_t i, double& value) const {
    if (i < head_end) {
      value = head;
      return true;
    }
    if (i >= tail_begin) {
      value = tail;
      return true;
    }
    return false;
  }
};

namespace detail {
// First index in [lo, hi) at which pred turns true, for a predicate that is
// false and then true along the indices.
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
}  // namespace detail

// The runs for an argument that never increases with i (falling = true) or
// never decreases (falling = false). The search evaluates arg itself, so every
// index it puts in a run has an argument beyond the limit: the call skipped
// there would have returned exactly the run's value.
template <class Arg>
ErfRuns erf_runs(std::size_t n, bool falling, Arg arg) {
  const ErfLimits& lim = erf_limits();
  ErfRuns runs{};
  if (falling) {
    runs.head = 1.0;
    runs.tail = -1.0;
    runs.head_end = detail::first_true(0, n, [&](std::size_t i) { return !(arg(i) >= lim.upper); });
    runs.tail_begin =
        detail::first_true(runs.head_end, n, [&](std::size_t i) { return arg(i) <= lim.lower; });
  } else {
    runs.head = -1.0;
    runs.tail = 1.0;
    runs.head_end = detail::first_true(0, n, [&](std::size_t i) { return !(arg(i) <= lim.lower); });
    runs.tail_begin =
        detail::first_true(runs.head_end, n, [&](std::size_t i) { return arg(i) >= lim.upper; });
  }
  return runs;
}

}  // namespace divu
