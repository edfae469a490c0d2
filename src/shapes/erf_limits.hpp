#pragma once

namespace divu {

// Where std::erf saturates in double precision: erf(x) == 1.0 exactly for
// every x >= upper, and erf(x) == -1.0 exactly for every x <= lower. Found
// once, at first use, from this machine's std::erf itself.
struct ErfLimits {
  double upper;
  double lower;
};

const ErfLimits& erf_limits();

}  // namespace divu
