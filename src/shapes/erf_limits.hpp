#pragma once
#include <cstddef>

#include "core/first_true.hpp"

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
    runs.head_end = first_true(0, n, [&](std::size_t i) { return !(arg(i) >= lim.upper); });
    runs.tail_begin = first_true(runs.head_end, n, [&](std::size_t i) { return arg(i) <= lim.lower; });
  } else {
    runs.head = -1.0;
    runs.tail = 1.0;
    runs.head_end = first_true(0, n, [&](std::size_t i) { return !(arg(i) <= lim.lower); });
    runs.tail_begin = first_true(runs.head_end, n, [&](std::size_t i) { return arg(i) >= lim.upper; });
  }
  return runs;
}

}  // namespace divu
