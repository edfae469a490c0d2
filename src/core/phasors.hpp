#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

#include "core/cache_entry.hpp"
#include "core/numbers.hpp"

namespace divu {

// out[k] = (float(cos(theta)), float(sin(theta))) with theta = (k * r) * w in
// double, for k in [0, n): the very floats that rounding std::cos and std::sin
// gives. Most elements come from a fast approximation whose error is bounded;
// an element whose approximation lies too near the midpoint between two
// floats for the bound to decide its rounding is computed with std::cos and
// std::sin instead.
void fill_phasors(std::complex<float>* out, std::size_t n, double r, double w);

// What inspecting a table of fill_phasors would find, without reading it:
// every part is a rounded cosine or sine, finite and at most 1, and element
// 0 (the angle +-0) is exactly (1, +-0).
inline OperandInfo phasor_table_info(std::size_t n) {
  if (n == 0) return {true, 0.0f, 0.0};
  return {true, 1.0f, 1.4142135623730952};
}

// out[k] = (float(cos(angle[k])), float(sin(angle[k]))) for k in [0, n), with
// the same rounding decisions as fill_phasors: the rotations of many pulses
// in one pass.
void fill_rotations(std::complex<float>* out, const double* angle, std::size_t n);

// (float(cos(theta)), float(sin(theta))) from the library: the rotation the
// paths above reproduce, for a single angle.
inline std::complex<float> library_rotation(double theta) {
  return {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
}

// A linear sweep of frequency from f0 at tau = 0 to f0 + df at tau = T,
// element k lying at tau = (k - lead) * r - offset. Before the sweep the
// frequency stays f0 and after it f0 + df, so that every angle is finite
// however short T is.
struct Sweep {
  double lead, r, offset, f0, df, T;

  // T may be zero only when f0 == f1: no sweep then, whose span is moot.
  static Sweep of(double lead, double r, double offset, double f0, double f1, double T) {
    const double df = f1 - f0;
    return {lead, r, offset, f0, df, df == 0 ? 1.0 : T};
  }
};

// The angle of element k (a whole number): -2π(f0·tau + df·tau²/(2T)) on the
// sweep, continued with the end frequencies outside it. Inline and without a
// branch, so that the loop over the elements vectorises it; tests recompute
// it.
inline double sweep_angle(const Sweep& s, double k) {
  const double tau = (k - s.lead) * s.r - s.offset;
  const double inside = std::min(std::max(tau, 0.0), s.T);
  const double beyond = std::max(tau - s.T, 0.0);
  return -TWO_PI * (s.f0 * tau + s.df * (inside * (inside / s.T) * 0.5 + beyond));
}

// out[k] = (float(cos(theta)), float(sin(theta))) with theta =
// sweep_angle(s, k), for k in [0, n): the same floats as fill_phasors gives.
void fill_sweep_phasors(std::complex<float>* out, std::size_t n, const Sweep& s);

}  // namespace divu
