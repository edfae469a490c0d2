#include "core/phasors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace divu {

namespace {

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

// Whether every double within the error bound of v rounds to the same float
// as v does: then so does libm's value.
inline bool rounding_decided(double v) {
  const double e = std::fabs(v) * ERROR_REL + ERROR_ABS;
  return static_cast<float>(v - e) == static_cast<float>(v + e);
}

constexpr std::size_t BLOCK = 256;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define DIVU_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define DIVU_CLONES
#endif

// The approximation of one element: writes the rounded (cos, sin) of theta to
// out[0], out[1] and returns 1 where their rounding is not decided (or theta
// lies outside the reduced range), else 0. Inline, so that the loops below
// vectorise it.
[[gnu::always_inline]] inline std::int64_t approximate_one(double theta, float* __restrict out) {
  const double big = theta * TWO_OVER_PI + ROUNDER;
  const double q = big - ROUNDER;
  std::uint64_t bits;
  std::memcpy(&bits, &big, sizeof bits);
  const double x = ((theta - q * PIO2_1) - q * PIO2_2) - q * PIO2_3;
  const double x2 = x * x;
  // Taylor series of sin and cos in Horner form.
  double ps = 1.0 / 362880 + x2 * (-1.0 / 39916800 + x2 * (1.0 / 6227020800));
  ps = -1.0 / 5040 + x2 * ps;
  ps = 1.0 / 120 + x2 * ps;
  ps = -1.0 / 6 + x2 * ps;
  const double s = x + (x * x2) * ps;
  double pc = 1.0 / 40320 + x2 * (-1.0 / 3628800 + x2 * (1.0 / 479001600 + x2 * (-1.0 / 87178291200)));
  pc = -1.0 / 720 + x2 * pc;
  pc = 1.0 / 24 + x2 * pc;
  pc = -0.5 + x2 * pc;
  const double c = 1.0 + x2 * pc;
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
  double cv, sv;
  std::memcpy(&cv, &cb, sizeof cv);
  std::memcpy(&sv, &sb, sizeof sv);
  out[0] = static_cast<float>(cv);
  out[1] = static_cast<float>(sv);
  return (rounding_decided(cv) & rounding_decided(sv) & (std::fabs(theta) <= MAX_ARG)) ? 0 : 1;
}

// Approximates one block: k runs from k0 over m elements. Writes the rounded
// pairs into out and flags in bad the elements whose rounding is not decided
// (or whose argument is outside the reduced range); returns whether any is.
DIVU_CLONES
bool approximate_block(float* __restrict out, std::int64_t* __restrict bad, double k0, std::size_t m,
                       double r, double w) {
  // A 32-bit counter: its conversion to double vectorises (and k0 + j is exact).
  const int count = static_cast<int>(m);
  std::int64_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double theta = ((k0 + static_cast<double>(j)) * r) * w;
    bad[j] = approximate_one(theta, out + 2 * j);
    any |= bad[j];
  }
  return any != 0;
}

// The same for a linear sweep of frequency (see fill_sweep_phasors).
DIVU_CLONES
bool approximate_sweep(float* __restrict out, std::int64_t* __restrict bad, double k0, std::size_t m,
                       const Sweep& s) {
  const int count = static_cast<int>(m);
  std::int64_t any = 0;
  for (int j = 0; j < count; ++j) {
    bad[j] = approximate_one(sweep_angle(s, k0 + static_cast<double>(j)), out + 2 * j);
    any |= bad[j];
  }
  return any != 0;
}

}  // namespace

void fill_phasors(std::complex<float>* out, std::size_t n, double r, double w) {
  std::int64_t bad[BLOCK];
  for (std::size_t k0 = 0; k0 < n; k0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - k0);
    if (!approximate_block(reinterpret_cast<float*>(out + k0), bad, static_cast<double>(k0), m, r, w))
      continue;
    for (std::size_t j = 0; j < m; ++j) {
      if (!bad[j]) continue;
      const double theta = (static_cast<double>(k0 + j) * r) * w;
      out[k0 + j] =
          std::complex<float>(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
    }
  }
}

void fill_sweep_phasors(std::complex<float>* out, std::size_t n, const Sweep& s) {
  std::int64_t bad[BLOCK];
  for (std::size_t k0 = 0; k0 < n; k0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - k0);
    if (!approximate_sweep(reinterpret_cast<float*>(out + k0), bad, static_cast<double>(k0), m, s)) continue;
    for (std::size_t j = 0; j < m; ++j) {
      if (!bad[j]) continue;
      const double theta = sweep_angle(s, static_cast<double>(k0 + j));
      out[k0 + j] =
          std::complex<float>(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
    }
  }
}

}  // namespace divu
