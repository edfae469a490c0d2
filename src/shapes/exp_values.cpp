#include "shapes/exp_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/clones.hpp"
#include "core/float_bits.hpp"
#include "core/kernels.hpp"
#include "core/multiply_add.hpp"
#include "shapes/binary_powers.hpp"

namespace divu {

namespace {

// exp(y) = 2^k exp(r) with k the integer nearest y / ln 2 and r = y - k ln 2,
// |r| <= ln 2 / 2 (and a hair). ln 2 in two parts: the first has 32
// significant bits, so that k * LN2_HI is exact for |k| < 2^21, and y - k *
// LN2_HI is then exact too (the two are within a factor two of each other,
// or k is 0); the second is the rest of ln 2, within 2^-86 of it.
constexpr double INV_LN2 = 0x1.71547652b82fep0;
constexpr double LN2_HI = 0x1.62e42feep-1;
constexpr double LN2_LO = 0x1.a39ef35793c76p-33;
// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to
// the nearest integer; the integer is then the low bits of the sum.
constexpr double ROUNDER = 0x1.8p52;
// Arguments the approximation takes: 2^k is a normal double and so is the
// result, whatever r.
constexpr double MAX_ARG = 700.0;

// Bound on |approximation - std::exp| relative to the approximation, far
// above what the steps lose: r is within two roundings (2^-53 of |r| each)
// and k times what the parts of ln 2 miss of it (below 2^-76 in all), that
// is within 2^-54 absolutely, and exp(r) moves by that relatively. Taylor's
// series cut after r^11 leaves below |r|^12 / 12! e^|r| < 9e-15 of a value
// above 0.7, 1.3e-14 relatively, and its evaluation rounds 22 times, within
// 4e-15 of the value. Scaling by 2^k is exact. std::exp is itself within
// an ulp (2^-52) of the value. In all below 2^-45; the bound allows 32 times
// that.
constexpr double ERROR_REL = 0x1p-40;

// Inline, so that the loops below vectorise it; y within +-MAX_ARG. Fused
// or not: a fused multiply-add only rounds less.
template <bool Fused>
[[gnu::always_inline]] inline double approximate_exp(double y) {
  const double big = y * INV_LN2 + ROUNDER;
  const double k = big - ROUNDER;
  std::int64_t kb, rb;
  std::memcpy(&kb, &big, sizeof kb);
  std::memcpy(&rb, &ROUNDER, sizeof rb);
  const double r = multiply_add<Fused>(-k, LN2_LO, y - k * LN2_HI);
  // Taylor's series in Horner form.
  auto step = [r](double coef, double p) { return multiply_add<Fused>(r, p, coef); };
  double p = step(1.0 / 3628800, 1.0 / 39916800);
  p = step(1.0 / 362880, p);
  p = step(1.0 / 40320, p);
  p = step(1.0 / 5040, p);
  p = step(1.0 / 720, p);
  p = step(1.0 / 120, p);
  p = step(1.0 / 24, p);
  p = step(1.0 / 6, p);
  p = step(0.5, p);
  p = step(1.0, p);
  p = step(1.0, p);
  // 2^k from its exponent bits: k is the low bits of big.
  const std::int64_t scale_bits = ((kb - rb) + 1023) << 52;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  return p * scale;
}

constexpr std::int64_t INFINITE_BITS = 0x7ff0000000000000;

// The float of exp(y) where the bound decides it (open 0), else open 1; y
// beyond the approximation's range (NaN among them) is open. Ranges and
// selections are bit operations: the compiler vectorises those, not
// comparisons of doubles that pick a value.
template <bool Fused>
[[gnu::always_inline]] inline void exp_float(double y, double& e, float& v, std::int32_t& open) {
  // The magnitudes of doubles are ordered like their bit patterns.
  const std::int64_t inside = (bits_of(y) & MAGNITUDE) <= bits_of(MAX_ARG);
  e = approximate_exp<Fused>(from_bits(bits_of(y) & -inside));
  // e is positive: both ends are, and compare as their bits do.
  const double err = e * ERROR_REL;
  v = static_cast<float>(e - err);
  const float above = static_cast<float>(e + err);
  open = (static_cast<std::int32_t>(inside) & (v == above)) ^ 1;
}

constexpr std::size_t BLOCK = 256;
// Blocks are worked out in whole lanes; the lanes past the end go unused.
constexpr std::size_t LANES = 16;

template <bool Fused>
[[gnu::always_inline]] inline bool gauss_block_body(float* __restrict out, std::int32_t* __restrict open,
                                                    double first, std::size_t m, double dt, double c,
                                                    double shift, double d) {
  const int count = static_cast<int>(m);
  std::int32_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double x = ((first + j) * dt - c) - shift;
    double e;
    exp_float<Fused>(-(x * x) / d, e, out[j], open[j]);
    any |= open[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, gauss_block,
                    (float* __restrict out, std::int32_t* __restrict open, double first, std::size_t m,
                     double dt, double c, double shift, double d),
                    (out, open, first, m, dt, c, shift, d))

// The float of 1 / cosh(u): cosh(u) is (e^u + e^-u) / 2, each exp within
// 2^-45 of its value, their sum and 1 / cosh rounding once (2^-53 each), and
// std::cosh itself within two ulps (2^-51) of its value: 1 / cosh is within
// far less than ERROR_REL of the formula's.
template <bool Fused>
[[gnu::always_inline]] inline bool sech_block_body(float* __restrict out, std::int32_t* __restrict open,
                                                   double first, std::size_t m, double dt, double c,
                                                   double tau) {
  const int count = static_cast<int>(m);
  std::int32_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double x = (first + j) * dt - c;
    const double u = x / tau;
    const std::int64_t inside = (bits_of(u) & MAGNITUDE) <= bits_of(MAX_ARG);
    const double uc = from_bits(bits_of(u) & -inside);
    const double v = 1.0 / ((approximate_exp<Fused>(uc) + approximate_exp<Fused>(-uc)) * 0.5);
    const double err = v * ERROR_REL;
    out[j] = static_cast<float>(v - err);
    open[j] = (static_cast<std::int32_t>(inside) & (out[j] == static_cast<float>(v + err))) ^ 1;
    any |= open[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, sech_block,
                    (float* __restrict out, std::int32_t* __restrict open, double first, std::size_t m,
                     double dt, double c, double tau),
                    (out, open, first, m, dt, c, tau))

// The quadrature's float: q = e * dq within ERROR_REL of |q| (plus the
// absolute rounding of a subnormal product) of std::exp's g * dq, as e is of
// g. A zero dq makes q that zero exactly, whatever g.
[[gnu::always_inline]] inline void quadrature_float(double e, double dq, float& v, std::int32_t& open) {
  const double q = e * dq;
  const std::int64_t size = bits_of(dq) & MAGNITUDE;
  const std::int64_t exact = size == 0;
  const double err = from_bits(bits_of(std::fabs(q) * ERROR_REL + 0x1p-1022) & (exact - 1));
  v = static_cast<float>(q - err);
  const float above = static_cast<float>(q + err);
  std::int32_t vb, ab;
  std::memcpy(&vb, &v, sizeof vb);
  std::memcpy(&ab, &above, sizeof ab);
  // An infinite (or NaN) derivative is left to the formula; an exact zero
  // has the zero's float (q + 0 could turn -0 into +0).
  const std::int64_t finite = size < INFINITE_BITS;
  open = static_cast<std::int32_t>(finite & (exact | (vb == ab))) ^ 1;
}

template <bool Fused>
[[gnu::always_inline]] inline bool drag_block_body(float* __restrict gs, float* __restrict qs,
                                                   std::int32_t* __restrict open, double first, std::size_t m,
                                                   double dt, double c, double s2, double coef) {
  const int count = static_cast<int>(m);
  std::int32_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double x = (first + j) * dt - c;
    double e;
    std::int32_t g_open, q_open;
    exp_float<Fused>((-(x * x) * 0.5) / s2, e, gs[j], g_open);
    quadrature_float(e, -(coef * x) / s2, qs[j], q_open);
    open[j] = g_open | q_open;
    any |= open[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, drag_block,
                    (float* __restrict gs, float* __restrict qs, std::int32_t* __restrict open, double first,
                     std::size_t m, double dt, double c, double s2, double coef),
                    (gs, qs, open, first, m, dt, c, s2, coef))

// The float of pow(x, m) * exp(-(x * x) / d) for 0 <= m <= MAX_X_POWER, with
// pow as m - 1 products at most: binary powering rounds once per product,
// each squaring doubling what its factor carried, so x^m comes within
// m 2^-53 of itself; std::pow is within an ulp (2^-52) of it; exp's
// approximation within ERROR_REL of std::exp's; and the two products (here
// and in the formula) round once each. In all below 1.02 ERROR_REL of the
// value: X_POWER_ERROR doubles that. Normal doubles only (neither factor nor
// the product near overflow or underflow, where the formula takes another
// form); the rest is left open.
constexpr double X_POWER_ERROR = 2 * ERROR_REL;
constexpr double X_POWER_SMALL = 0x1p-1000;
constexpr double X_POWER_LARGE = 0x1p1000;

template <bool Fused>
[[gnu::always_inline]] inline bool x_power_block_body(float* __restrict out, std::int32_t* __restrict open,
                                                      double first, std::size_t m, double dt, double c,
                                                      double d, int power) {
  const int count = static_cast<int>(m);
  alignas(64) double p[BLOCK], b[BLOCK];
  for (int j = 0; j < count; ++j) b[j] = (first + j) * dt - c;
  binary_powers(p, b, count, power);
  std::int32_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double x = (first + j) * dt - c;
    const double y = -(x * x) / d;
    const std::int64_t inside = (bits_of(y) & MAGNITUDE) <= bits_of(MAX_ARG);
    const double e = approximate_exp<Fused>(from_bits(bits_of(y) & -inside));
    const double v = p[j] * e;
    const std::int64_t size = bits_of(v) & MAGNITUDE;
    const std::int64_t normal = (size >= bits_of(X_POWER_SMALL)) & (size <= bits_of(X_POWER_LARGE)) &
                                ((bits_of(p[j]) & MAGNITUDE) >= bits_of(X_POWER_SMALL)) &
                                ((bits_of(p[j]) & MAGNITUDE) <= bits_of(X_POWER_LARGE));
    const double err = from_bits(size) * X_POWER_ERROR;
    out[j] = static_cast<float>(v - err);
    const std::int32_t decided = bits_of(out[j]) == bits_of(static_cast<float>(v + err));
    open[j] = (static_cast<std::int32_t>(inside & normal) & decided) ^ 1;
    any |= open[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, x_power_block,
                    (float* __restrict out, std::int32_t* __restrict open, double first, std::size_t m,
                     double dt, double c, double d, int power),
                    (out, open, first, m, dt, c, d, power))

// o[j] = (g[j], q[j]) * o[j] for j < m <= BLOCK, the standard product.
void times_pulse(std::complex<float>* o, const float* __restrict g, const float* __restrict q,
                 std::size_t m) {
  alignas(64) std::complex<float> pulse[BLOCK];
  alignas(64) std::complex<float> product[BLOCK];
  for (std::size_t j = 0; j < m; ++j) pulse[j] = std::complex<float>(g[j], q[j]);
  multiply_elementwise(product, pulse, o, m);
  std::memcpy(static_cast<void*>(o), product, m * sizeof *o);
}

}  // namespace

static_assert(X_POWER_BLOCK == BLOCK, "one block of the loop above");

bool x_power_floats(float* o, std::int32_t* open, std::size_t first, std::size_t n, double dt, double c,
                    double d, int m) {
  alignas(64) float buf[BLOCK];
  const bool any =
      x_power_block(buf, open, static_cast<double>(first), (n + LANES - 1) / LANES * LANES, dt, c, d, m);
  std::memcpy(o, buf, n * sizeof(float));
  return any;
}

void gauss_floats(float* o, std::size_t stride, std::size_t lo, std::size_t hi, double dt, double c,
                  double shift, double d) {
  alignas(64) float buf[BLOCK];
  std::int32_t open[BLOCK];
  for (std::size_t i0 = lo; i0 < hi; i0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, hi - i0);
    const bool any =
        gauss_block(buf, open, static_cast<double>(i0), (m + LANES - 1) / LANES * LANES, dt, c, shift, d);
    if (any) {
      for (std::size_t j = 0; j < m; ++j) {
        if (!open[j]) continue;
        const double x = (static_cast<double>(i0 + j) * dt - c) - shift;
        buf[j] = static_cast<float>(std::exp(-(x * x) / d));
      }
    }
    float* dst = o + (i0 - lo) * stride;
    if (stride == 1) {
      std::memcpy(dst, buf, m * sizeof(float));
    } else {
      for (std::size_t j = 0; j < m; ++j) dst[j * stride] = buf[j];
    }
  }
}

void drag_times(std::complex<float>* o, std::size_t n, double dt, double c, double s2, double coef) {
  alignas(64) float gs[BLOCK];
  alignas(64) float qs[BLOCK];
  std::int32_t open[BLOCK];
  for (std::size_t i0 = 0; i0 < n; i0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - i0);
    const bool any =
        drag_block(gs, qs, open, static_cast<double>(i0), (m + LANES - 1) / LANES * LANES, dt, c, s2, coef);
    if (any) {
      for (std::size_t j = 0; j < m; ++j) {
        if (!open[j]) continue;
        const double x = static_cast<double>(i0 + j) * dt - c;
        const double g = std::exp((-(x * x) * 0.5) / s2);
        const double q = g * (-(coef * x) / s2);
        gs[j] = static_cast<float>(g);
        qs[j] = static_cast<float>(std::isnan(q) ? 0.0 : q);
      }
    }
    times_pulse(o + i0, gs, qs, m);
  }
}

void sech_floats(float* o, std::size_t n, double dt, double c, double tau) {
  alignas(64) float buf[BLOCK];
  std::int32_t open[BLOCK];
  for (std::size_t i0 = 0; i0 < n; i0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - i0);
    const bool any =
        sech_block(buf, open, static_cast<double>(i0), (m + LANES - 1) / LANES * LANES, dt, c, tau);
    for (std::size_t j = 0; any && j < m; ++j) {
      if (!open[j]) continue;
      const double x = static_cast<double>(i0 + j) * dt - c;
      buf[j] = static_cast<float>(1.0 / std::cosh(x / tau));
    }
    std::memcpy(o + i0, buf, m * sizeof(float));
  }
}

}  // namespace divu
