#include "shapes/cosine_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/clones.hpp"
#include "core/float_bits.hpp"
#include "core/kernels.hpp"
#include "core/numbers.hpp"
#include "core/sincos_approx.hpp"
#include "shapes/binary_powers.hpp"

namespace divu {

namespace {

using c64 = std::complex<float>;

constexpr std::size_t BLOCK = 256;
// Blocks are worked out in whole lanes; the lanes past the end go unused.
constexpr std::size_t LANES = 16;

// The floats of re and im where the bound decides them (open 0). With cv and
// sv within ERROR_REL of their size plus ERROR_ABS of the library's values:
//   re: 1 + cv and its halving round once each side (within 2^-53 of the
//       sum, the halving exact), so re is within half cv's bound plus
//       2^-52 |re| of the formula's;
//   im: the product rounds once each side, so im is within |b| times sv's
//       bound plus 2^-52 |im|, and the rounding of a subnormal product;
// both bounds doubled for their own rounding. A zero im (a zero b) is the
// zero of -(sv * 0), whose sign is sv's where sv is clearly away from zero.
// Ranges and selections are bit operations, which the compiler vectorises.
template <bool Fused>
[[gnu::always_inline]] inline bool cosine_block_body(float* __restrict re, float* __restrict im,
                                                     float* __restrict inside, std::int32_t* __restrict open,
                                                     double first, std::size_t m, double dt, double c,
                                                     double half, double w, double b) {
  using trig::ERROR_ABS;
  using trig::ERROR_REL;
  const int count = static_cast<int>(m);
  const std::int64_t zero_b = b == 0;
  const double size_b = std::fabs(b);
  std::int32_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double h = (first + j) * dt - c;
    // -half < h < half, as |h| < half: the magnitudes of doubles are
    // ordered like their bit patterns (and a negative half takes none).
    inside[j] = (bits_of(h) & MAGNITUDE) < bits_of(half) ? 1.0f : 0.0f;
    const double phi = (h * TWO_PI) / w;
    const std::int64_t reduced = (bits_of(phi) & MAGNITUDE) <= bits_of(trig::MAX_ARG);
    double cv, sv;
    trig::approximate_values<Fused>(from_bits(bits_of(phi) & -reduced), cv, sv);
    const double r = (1 + cv) * 0.5;
    const double er = (std::fabs(cv) * ERROR_REL + ERROR_ABS) + std::fabs(r) * 0x1p-51;
    re[j] = static_cast<float>(r - er);
    const std::int64_t re_open = bits_of(re[j]) != bits_of(static_cast<float>(r + er));
    const double q = -(sv * b);
    const double eq = from_bits(
        bits_of(size_b * (std::fabs(sv) * ERROR_REL + ERROR_ABS) * 2 + (std::fabs(q) * 0x1p-51 + 0x1p-1022)) &
        (zero_b - 1));
    im[j] = static_cast<float>(q - eq);
    const std::int64_t im_differs = bits_of(im[j]) != bits_of(static_cast<float>(q + eq));
    const std::int64_t near_zero = (bits_of(sv) & MAGNITUDE) <= bits_of(2 * ERROR_ABS);
    const std::int64_t im_open = (zero_b & near_zero) | ((zero_b ^ 1) & im_differs);
    open[j] = static_cast<std::int32_t>((reduced ^ 1) | re_open | im_open);
    any |= open[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, cosine_block,
                    (float* __restrict re, float* __restrict im, float* __restrict inside,
                     std::int32_t* __restrict open, double first, std::size_t m, double dt, double c,
                     double half, double w, double b),
                    (re, im, inside, open, first, m, dt, c, half, w, b))

// The samples of a block from the floats of re and im, for j < m <= BLOCK: z
// = (re, im) * o[j], the standard product, then z * (k + 0i), k 1 inside the
// pulse and 0 outside. That one by the plain formula, which is the standard
// product wherever it is not NaN in both parts; where it is, neither is
// finite, and both become 0. Compiled for the baseline alone: no version of
// it may fuse the products and sums.
void block_samples(c64* o, const float* __restrict re, const float* __restrict im, const float* __restrict k,
                   std::size_t m) {
  alignas(64) c64 pulse[BLOCK];
  alignas(64) c64 z[BLOCK];
  for (std::size_t j = 0; j < m; ++j) pulse[j] = c64(re[j], im[j]);
  multiply_elementwise(z, pulse, o, m);
  const float* zp = reinterpret_cast<const float*>(z);
  float* t = reinterpret_cast<float*>(o);
  // Outside a very narrow pulse the phase can overflow; those samples are 0,
  // and inside ones are finite.
  for (std::size_t j = 0; j < m; ++j) {
    const float zr = zp[2 * j], zi = zp[2 * j + 1];
    const float vr = zr * k[j] - zi * 0.0f;
    const float vi = zr * 0.0f + zi * k[j];
    const std::int32_t finite =
        ((bits_of(vr) & 0x7fffffff) < 0x7f800000) & ((bits_of(vi) & 0x7fffffff) < 0x7f800000);
    t[2 * j] = from_bits(bits_of(vr) & -finite);
    t[2 * j + 1] = from_bits(bits_of(vi) & -finite);
  }
}

// The floats of v * v, v the sine or cosine of theta = k * (x + a), where
// the bound decides them (open 0). v is within e = ERROR_REL |v| + ERROR_ABS
// of the library's value, so v * v is within 2 e (|v| + e) of its square,
// and each side's product rounds once (2^-53 of it, with room here for the
// rounding of the bound itself); an exact zero is left open, for the sign.
template <bool Fused>
[[gnu::always_inline]] inline bool square_block_body(float* __restrict out, std::int32_t* __restrict open,
                                                     double first, std::size_t m, double dt, double c,
                                                     double a, double k, bool cosine) {
  using trig::ERROR_ABS;
  using trig::ERROR_REL;
  const int count = static_cast<int>(m);
  const std::int64_t take_cos = cosine ? -1 : 0;
  std::int32_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double x = (first + j) * dt - c;
    const double theta = k * (x + a);
    const std::int64_t reduced = (bits_of(theta) & MAGNITUDE) <= bits_of(trig::MAX_ARG);
    double cv, sv;
    trig::approximate_values<Fused>(from_bits(bits_of(theta) & -reduced), cv, sv);
    const double v = from_bits((bits_of(cv) & take_cos) | (bits_of(sv) & ~take_cos));
    const double size = std::fabs(v);
    const double e = size * ERROR_REL + ERROR_ABS;
    const double sq = v * v;
    const double err = 2 * e * (size + e) + (sq * 0x1p-51 + 0x1p-1022);
    out[j] = static_cast<float>(sq - err);
    const std::int64_t differs = bits_of(out[j]) != bits_of(static_cast<float>(sq + err));
    open[j] = static_cast<std::int32_t>((reduced ^ 1) | differs);
    any |= open[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, square_block,
                    (float* __restrict out, std::int32_t* __restrict open, double first, std::size_t m,
                     double dt, double c, double a, double k, bool cosine),
                    (out, open, first, m, dt, c, a, k, cosine))

// The float of pow(cos(phi), pn) * pow(sin(phi), pm) for 0 <= pm, pn <=
// MAX_TRIG_POWER. With |cv|, |sv| >= 2^-20 (else open), each is within
// ERROR_REL + 2^-60 of the library's value relatively; a power p of it
// within p times that (and a hair), plus the p - 1 products of binary
// powering (p 2^-53) and std::pow's ulp (2^-52) each, and the product of
// the two powers rounds once here and once in the formula: together within
// `error`, a constant of the powers (see power_error), of the value. Normal
// doubles only; the rest is left open, and so is an angle out of the
// reduced range (a phase that is not finite among them).
constexpr double TRIG_POWER_LEAST = 0x1p-20;
constexpr double TRIG_POWER_SMALL = 0x1p-1000;

double power_error(int pm, int pn) {
  const double p = static_cast<double>(pm + pn);
  return 2 * (p * (trig::ERROR_REL + 0x1p-60) * (1 + 0x1p-10) + (p + 8) * 0x1p-53);
}

template <bool Fused>
[[gnu::always_inline]] inline bool trig_power_block_body(float* __restrict out, std::int32_t* __restrict open,
                                                         double first, std::size_t m, double dt,
                                                         double offset, double pk, double tlen, double phase,
                                                         int pm, int pn, double error) {
  const int count = static_cast<int>(m);
  alignas(64) double c[BLOCK], s[BLOCK], cp[BLOCK], sp[BLOCK];
  alignas(64) std::int64_t usable[BLOCK];
  const std::int64_t need_c = pn > 0, need_s = pm > 0;
  for (int j = 0; j < count; ++j) {
    const double phi = (((first + j) * dt - offset) * pk) / tlen + phase;
    const std::int64_t reduced = (bits_of(phi) & MAGNITUDE) <= bits_of(trig::MAX_ARG);
    double cv, sv;
    trig::approximate_values<Fused>(from_bits(bits_of(phi) & -reduced), cv, sv);
    c[j] = cv;
    s[j] = sv;
    const std::int64_t far_c = (bits_of(cv) & MAGNITUDE) >= bits_of(TRIG_POWER_LEAST);
    const std::int64_t far_s = (bits_of(sv) & MAGNITUDE) >= bits_of(TRIG_POWER_LEAST);
    usable[j] = reduced & (far_c | (need_c ^ 1)) & (far_s | (need_s ^ 1));
  }
  binary_powers(cp, c, count, pn);
  binary_powers(sp, s, count, pm);
  std::int32_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double v = cp[j] * sp[j];
    const std::int64_t size = bits_of(v) & MAGNITUDE;
    const std::int64_t normal = size >= bits_of(TRIG_POWER_SMALL);
    const double err = from_bits(size) * error;
    out[j] = static_cast<float>(v - err);
    const std::int64_t decided = bits_of(out[j]) == bits_of(static_cast<float>(v + err));
    open[j] = static_cast<std::int32_t>((usable[j] & normal & decided) ^ 1);
    any |= open[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, trig_power_block,
                    (float* __restrict out, std::int32_t* __restrict open, double first, std::size_t m,
                     double dt, double offset, double pk, double tlen, double phase, int pm, int pn,
                     double error),
                    (out, open, first, m, dt, offset, pk, tlen, phase, pm, pn, error))

}  // namespace

static_assert(TRIG_POWER_BLOCK == BLOCK, "one block of the loop above");

bool power_sine_cosine_floats(float* o, std::int32_t* open, std::size_t first, std::size_t n, double dt,
                              double offset, double pk, double tlen, double phase, int pm, int pn) {
  alignas(64) float buf[BLOCK];
  const bool any = trig_power_block(buf, open, static_cast<double>(first), (n + LANES - 1) / LANES * LANES,
                                    dt, offset, pk, tlen, phase, pm, pn, power_error(pm, pn));
  std::memcpy(o, buf, n * sizeof(float));
  return any;
}

void cosine_square_floats(float* o, std::size_t stride, std::size_t lo, std::size_t hi, double dt, double c,
                          double a, double k, bool cosine) {
  alignas(64) float buf[BLOCK];
  std::int32_t open[BLOCK];
  for (std::size_t i0 = lo; i0 < hi; i0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, hi - i0);
    const bool any = square_block(buf, open, static_cast<double>(i0), (m + LANES - 1) / LANES * LANES, dt, c,
                                  a, k, cosine);
    for (std::size_t j = 0; any && j < m; ++j) {
      if (!open[j]) continue;
      const double x = static_cast<double>(i0 + j) * dt - c;
      const double theta = k * (x + a);
      const double v = cosine ? std::cos(theta) : std::sin(theta);
      buf[j] = static_cast<float>(v * v);
    }
    float* dst = o + (i0 - lo) * stride;
    for (std::size_t j = 0; j < m; ++j) dst[j * stride] = buf[j];
  }
}

void cosine_drag_times(c64* o, std::size_t n, double dt, double c, double half, double w, double b) {
  alignas(64) float re[BLOCK];
  alignas(64) float im[BLOCK];
  alignas(64) float inside[BLOCK];
  std::int32_t open[BLOCK];
  for (std::size_t i0 = 0; i0 < n; i0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - i0);
    const bool any = cosine_block(re, im, inside, open, static_cast<double>(i0),
                                  (m + LANES - 1) / LANES * LANES, dt, c, half, w, b);
    for (std::size_t j = 0; any && j < m; ++j) {
      if (!open[j]) continue;
      const double h = static_cast<double>(i0 + j) * dt - c;
      const double phi = (h * TWO_PI) / w;
      re[j] = static_cast<float>((1 + std::cos(phi)) * 0.5);
      im[j] = static_cast<float>(-(std::sin(phi) * b));
    }
    block_samples(o + i0, re, im, inside, m);
  }
}

}  // namespace divu
