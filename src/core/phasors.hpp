#pragma once
#include <complex>
#include <cstddef>

namespace divu {

// out[k] = (float(cos(theta)), float(sin(theta))) with theta = (k * r) * w in
// double, for k in [0, n): the very floats that rounding std::cos and std::sin
// gives. Most elements come from a fast approximation whose error is bounded;
// an element whose approximation lies too near the midpoint between two
// floats for the bound to decide its rounding is computed with std::cos and
// std::sin instead.
void fill_phasors(std::complex<float>* out, std::size_t n, double r, double w);

// out[k] = (float(cos(theta[k])), float(sin(theta[k]))) for k in [0, n), the
// same floats again, for angles that are no multiples of one step.
void fill_phasors_at(std::complex<float>* out, const double* theta, std::size_t n);

}  // namespace divu
