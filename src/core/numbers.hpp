#pragma once

namespace divu {

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;

// std::llround (halves away from zero) for |x| < 2^63, without the library
// call that placing every pulse would pay. Below 2^53 the fraction x - i is
// exact; above, x is a whole number and i is x.
inline long long round_to_nearest(double x) {
  long long i = static_cast<long long>(x);
  const double f = x - static_cast<double>(i);
  if (f >= 0.5) {
    ++i;
  } else if (f <= -0.5) {
    --i;
  }
  return i;
}

}  // namespace divu
