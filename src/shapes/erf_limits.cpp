#include "shapes/erf_limits.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace divu {

namespace {

double from_bits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

std::uint64_t to_bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The least x >= 1 with erf(sign * x) == sign. Positive doubles are ordered
// like their bit patterns, so the bisection runs over the patterns. The found
// point is then checked against erf at many points above it (every double just
// above it and a dense sweep up to 16, beyond which erf is within 1e-100 of
// its limit); a failure moves the limit past it and the search repeats.
double saturation(double sign) {
  const double target = sign;
  auto saturated = [&](double x) { return std::erf(sign * x) == target; };
  std::uint64_t lo = to_bits(1.0);   // erf(1) is far from 1
  std::uint64_t hi = to_bits(16.0);  // erf(16) rounds to 1 in any libm
  while (true) {
    while (hi - lo > 1) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (saturated(from_bits(mid))) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    std::uint64_t bad = 0;
    for (std::uint64_t u = hi; u < hi + 512 && !bad; ++u) {
      if (!saturated(from_bits(u))) bad = u;
    }
    const double x0 = from_bits(hi);
    for (int k = 1; k <= 1024 && !bad; ++k) {
      const double x = x0 + (16.0 - x0) * (k / 1024.0);
      if (!saturated(x)) bad = to_bits(x);
    }
    if (!bad) return x0;
    lo = bad;
    hi = to_bits(16.0);
  }
}

}  // namespace

const ErfLimits& erf_limits() {
  static const ErfLimits limits{saturation(1.0), -saturation(-1.0)};
  return limits;
}

}  // namespace divu
