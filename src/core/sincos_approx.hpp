#pragma once

#include <cstdint>
#include <cstring>

#include "core/multiply_add.hpp"

// A vectorisable cosine and sine of bounded error: the oscillation tables and
// the shapes built of cosines take the float of the library's value from it
// wherever the bound decides that float.
namespace divu {
namespace trig {

// pi/2 in three parts: the first two have 31 and 32 significant bits, so that
// n * part is exact for |n| <= 2^20; the third is the rest to 53 bits (what is
// left of pi/2 after the three is below 1.1e-37).
constexpr double PIO2_1 = 1.57079632673412561417e+00;
constexpr double PIO2_2 = 6.07710050630396597660e-11;
constexpr double PIO2_3 = 2.02226624879595063154e-21;
constexpr double TWO_OVER_PI = 0.6366197723675814;
// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to
// the nearest integer; the integer is then the low bits of the sum.
constexpr double ROUNDER = 6755399441055744.0;
// Arguments up to 2^20 quarter turns: the multiples of the first two parts
// stay exact.
constexpr double MAX_ARG = 1.6e6;

// Bound on |approximation - libm| for a value v: ERROR_REL * |v| + ERROR_ABS,
// far above what the steps below can lose. The reduction to x = theta - q*pi/2
// is exact up to two roundings (each within 2^-53 of |x|, which is at most
// 0.786) and q times what the parts of pi/2 miss (below 5e-37 each time), so
// it is relatively exact even when x is tiny. The Taylor series cut after the
// 13th (sine) and 14th (cosine) power leave below 3e-14 of the value on
// |x| <= 0.786 (relatively: the cosine is above 0.7 there, the sine above
// 0.9 x), and their evaluation rounds a few times, within a few ulps of the
// result. And std::cos and std::sin are themselves within an ulp of the true
// value. (Measured: below 2^-44 of the value over tens of millions of
// arguments, including the doubles nearest to multiples of pi/2.)
constexpr double ERROR_REL = 0x1p-40;
constexpr double ERROR_ABS = 1e-28;

// The approximations of cos(theta) and sin(theta) before their rounding,
// within the bound above of the library's values where |theta| <= MAX_ARG,
// fused or not (a fused multiply-add only rounds less). Inline, so that the
// loops of its callers vectorise it. A zero sine may come out with the other
// sign than the library's: callers whose results keep that sign leave zeros
// open.
template <bool Fused>
[[gnu::always_inline]] inline void approximate_values(double theta, double& cv, double& sv) {
  const double big = theta * TWO_OVER_PI + ROUNDER;
  const double q = big - ROUNDER;
  std::uint64_t bits;
  std::memcpy(&bits, &big, sizeof bits);
  // q times the first two parts is exact: only the third rounds.
  const double x = multiply_add<Fused>(-q, PIO2_3, (theta - q * PIO2_1) - q * PIO2_2);
  const double x2 = x * x;
  // Taylor series of sin and cos in Horner form.
  auto step = [x2](double coef, double p) { return multiply_add<Fused>(x2, p, coef); };
  double ps = step(1.0 / 362880, step(-1.0 / 39916800, 1.0 / 6227020800));
  ps = step(-1.0 / 5040, ps);
  ps = step(1.0 / 120, ps);
  ps = step(-1.0 / 6, ps);
  const double s = multiply_add<Fused>(x * x2, ps, x);
  double pc = step(1.0 / 40320, step(-1.0 / 3628800, step(1.0 / 479001600, -1.0 / 87178291200)));
  pc = step(-1.0 / 720, pc);
  pc = step(1.0 / 24, pc);
  pc = step(-0.5, pc);
  const double c = step(1.0, pc);
  // theta = q * pi/2 + x: rotate (cos x, sin x) by q quarter turns, the
  // low two bits of q (sign flips as bit operations, so that the loop has
  // no branch).
  const double c0 = (bits & 1) ? s : c;
  const double s0 = (bits & 1) ? c : s;
  const std::uint64_t flip_c = ((bits + 1) & 2) << 62;
  const std::uint64_t flip_s = (bits & 2) << 62;
  std::uint64_t cb, sb;
  std::memcpy(&cb, &c0, sizeof cb);
  std::memcpy(&sb, &s0, sizeof sb);
  cb ^= flip_c;
  sb ^= flip_s;
  std::memcpy(&cv, &cb, sizeof cv);
  std::memcpy(&sv, &sb, sizeof sv);
}

}  // namespace trig
}  // namespace divu
