#include "core/phasors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/clones.hpp"
#include "core/float_bits.hpp"
#include "core/multiply_add.hpp"
#include "core/sincos_approx.hpp"

namespace divu {

namespace {

using trig::approximate_values;
using trig::ERROR_ABS;
using trig::ERROR_REL;
using trig::MAX_ARG;
using trig::PIO2_1;
using trig::PIO2_2;
using trig::PIO2_3;
using trig::ROUNDER;
using trig::TWO_OVER_PI;

// Whether every double within the error bound of v rounds to the same float
// as v does: then so does libm's value.
inline bool rounding_decided(double v) {
  const double e = std::fabs(v) * ERROR_REL + ERROR_ABS;
  return static_cast<float>(v - e) == static_cast<float>(v + e);
}

constexpr std::size_t BLOCK = 256;
// Loops of whole lanes, without a remainder: callers leave room for the lanes
// past the end, whose results go unused.
constexpr std::size_t LANES = 16;

// The approximation of one element: writes the rounded (cos, sin) of theta to
// out[0], out[1] and returns 1 where their rounding is not decided (or theta
// lies outside the reduced range), else 0.
template <bool Fused>
[[gnu::always_inline]] inline std::int64_t approximate_one(double theta, float* __restrict out) {
  double cv, sv;
  approximate_values<Fused>(theta, cv, sv);
  // Where the two ends of a part's bound round alike, the lower end's float
  // is its rounding: two conversions a part instead of three.
  const double ec = std::fabs(cv) * ERROR_REL + ERROR_ABS, es = std::fabs(sv) * ERROR_REL + ERROR_ABS;
  const float c_lo = static_cast<float>(cv - ec), c_hi = static_cast<float>(cv + ec);
  const float s_lo = static_cast<float>(sv - es), s_hi = static_cast<float>(sv + es);
  out[0] = c_lo;
  out[1] = s_lo;
  return ((c_lo == c_hi) & (s_lo == s_hi) & (std::fabs(theta) <= MAX_ARG)) ? 0 : 1;
}

// Approximates one block: k runs from k0 over m elements. Writes the rounded
// pairs into out and flags in bad the elements whose rounding is not decided
// (or whose argument is outside the reduced range); returns whether any is.
template <bool Fused>
[[gnu::always_inline]] inline bool approximate_block_body(float* __restrict out, std::int64_t* __restrict bad,
                                                          double k0, std::size_t m, double r, double w) {
  // A 32-bit counter: its conversion to double vectorises (and k0 + j is exact).
  const int count = static_cast<int>(m);
  std::int64_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double theta = ((k0 + static_cast<double>(j)) * r) * w;
    bad[j] = approximate_one<Fused>(theta, out + 2 * j);
    any |= bad[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, approximate_block,
                    (float* __restrict out, std::int64_t* __restrict bad, double k0, std::size_t m, double r,
                     double w),
                    (out, bad, k0, m, r, w))

// The same for a list of angles.
template <bool Fused>
[[gnu::always_inline]] inline bool approximate_list_body(float* __restrict out, std::int64_t* __restrict bad,
                                                         const double* __restrict angle, std::size_t m) {
  const int count = static_cast<int>(m);
  std::int64_t any = 0;
  for (int j = 0; j < count; ++j) {
    bad[j] = approximate_one<Fused>(angle[j], out + 2 * j);
    any |= bad[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, approximate_list,
                    (float* __restrict out, std::int64_t* __restrict bad, const double* __restrict angle,
                     std::size_t m),
                    (out, bad, angle, m))

// The same for a linear sweep of frequency (see fill_sweep_phasors).
template <bool Fused>
[[gnu::always_inline]] inline bool approximate_sweep_body(float* __restrict out, std::int64_t* __restrict bad,
                                                          double k0, std::size_t m, const Sweep& s) {
  const int count = static_cast<int>(m);
  std::int64_t any = 0;
  for (int j = 0; j < count; ++j) {
    bad[j] = approximate_one<Fused>(sweep_angle(s, k0 + static_cast<double>(j)), out + 2 * j);
    any |= bad[j];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, approximate_sweep,
                    (float* __restrict out, std::int64_t* __restrict bad, double k0, std::size_t m,
                     const Sweep& s),
                    (out, bad, k0, m, s))

// ---- rotation path -------------------------------------------------------

// A table element k is the phasor of phi = k * (r * w), the exact product,
// turned by d = theta - phi, where theta = (k * r) * w is the argument libm
// sees: the roundings of theta are undone exactly, so the recurrence never
// drifts from libm's argument however far theta runs.
//
// phi comes from three parts: an anchor exp(i k0 rw) per block of ANCHOR
// elements, from std::cos and std::sin; V[a] = exp(i 32 a rw) and
// U[b] = exp(i b rw), each a short recurrence of complex products.
// Element k0 + 32 a + b is anchor * V[a] * U[b].
constexpr std::size_t STEPS = 32;
constexpr std::size_t ANCHOR = STEPS * STEPS;
// k * h1 is exact for k < 2^27 and k * h2 for k < 2^26 (h1 and h2 hold 26 and
// 27 significant bits).
constexpr double MAX_ROTATION_INDEX = 0x1p26;
// Beyond 2^24 the turn d (up to 2^-51 |theta|) gets large enough for its
// square to matter; such arguments go the reduction path.
constexpr double MAX_ROTATION_ARG = 0x1p24;

// Bound on |approximation - libm| on the rotation path, absolute (every value
// is at most 1 in magnitude): each of std::cos, std::sin and the correction by
// the rounded part of an angle is within 3 * 2^-52; every complex product adds
// its factors' errors plus 2^-51, so U[b] and V[a] (products of up to 31
// factors, in whatever grouping) stay within 155 * 2^-52, anchor * V * U within 320 * 2^-52 and the turn by d
// (|d| <= 2^-27, its square below 2^-55) within 2^-51 more: below 2^-43.5.
// Twice that, plus libm's own ulp.
constexpr double ROTATION_ERROR = 0x1p-42;
// Arguments up to 2^10 are within 2^-52 |theta| <= 2^-42 of k rw: a block of
// such arguments skips the turn by d and adds its bound to the error.
constexpr double MAX_SHORT_ARG = 0x1p10;
constexpr double MAX_SHORT_TURN = 0x1p-42;

struct Rotation {
  double r, w;
  // r * w = h1 + h2 + lo exactly.
  double h1, h2, lo;
  alignas(64) double uc[STEPS], us[STEPS], vc[STEPS], vs[STEPS];
};

// rw_hi with its low 27 significand bits cleared.
inline double high_part(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  b &= ~((std::uint64_t{1} << 27) - 1);
  double h;
  std::memcpy(&h, &b, sizeof h);
  return h;
}

// exp(i (x + dx)) for a small dx: cos and sin of x turned by dx.
inline void turned_phasor(double x, double dx, double& c, double& s) {
  const double cx = std::cos(x), sx = std::sin(x);
  c = cx - dx * sx;
  s = sx + dx * cx;
}

// The powers 0 .. count - 1 of (c1, s1). Power j is the product of powers
// j / 2 and j - j / 2: a tree of products, whose depth (and so the time a
// fresh table waits for its steps) grows with log j, not j; each power is
// still a product of j factors, with the error bound of a chain of them.
void fill_steps(double c1, double s1, double* c, double* s, std::size_t count) {
  c[0] = 1.0;
  s[0] = 0.0;
  if (count > 1) {
    c[1] = c1;
    s[1] = s1;
  }
  for (std::size_t j = 2; j < count; ++j) {
    const std::size_t a = j / 2, b = j - j / 2;
    c[j] = c[a] * c[b] - s[a] * s[b];
    s[j] = c[a] * s[b] + s[a] * c[b];
  }
}

// The steps for tables of n elements: V only as far as they reach.
void prepare_rotation(Rotation& rot, double r, double w, std::size_t n) {
  rot.r = r;
  rot.w = w;
  const double hi = r * w;
  rot.h1 = high_part(hi);
  rot.h2 = hi - rot.h1;
  rot.lo = std::fma(r, w, -hi);
  double c1, s1;
  turned_phasor(hi, rot.lo, c1, s1);
  fill_steps(c1, s1, rot.uc, rot.us, STEPS);
  // 32 (r * w) is 32 hi + 32 lo, both exact. A table of one chunk needs
  // only V[0] = 1.
  const std::size_t coarse = std::min(STEPS, (n + STEPS - 1) / STEPS);
  if (coarse > 1) turned_phasor(hi * STEPS, rot.lo * STEPS, c1, s1);
  fill_steps(c1, s1, rot.vc, rot.vs, coarse);
}

// exp(i k0 rw): k0 * h1 and k0 * h2 are exact, and their sum is split into
// its double and what that rounds away (the first part is the larger).
void anchor(const Rotation& rot, double k0, double& c, double& s) {
  // The first block's anchor is exactly 1.
  if (k0 == 0) {
    c = 1.0;
    s = 0.0;
    return;
  }
  const double a = k0 * rot.h1, b = k0 * rot.h2;
  const double x = a + b;
  const double dx = (b - (x - a)) + k0 * rot.lo;
  turned_phasor(x, dx, c, s);
}

// Runs first .. chunks - 1 of 32 elements of the block from k0 on, anchored
// at (ac, as), into out from its start. The inner loop has a fixed count, so
// that it vectorises without a remainder. open[32 a + b] flags element
// 32 a + b, a part of which the bound does not decide, and any[a] whether
// chunk a has such an element: a flag per element costs a store, where bits
// gathered into a mask cost a shift and a reduction each.
template <bool TURN, bool Fused>
[[gnu::always_inline]] inline void rotate_block_body(float* __restrict out, std::int32_t* __restrict open,
                                                     std::int32_t* __restrict any, const Rotation& rot,
                                                     double k0, std::size_t first, std::size_t chunks,
                                                     double ac, double as) {
  const double r = rot.r, w = rot.w, h1 = rot.h1, h2 = rot.h2, lo = rot.lo;
  const double* __restrict uc = rot.uc;
  const double* __restrict us = rot.us;
  // Without the turn by d, |d| adds to the error.
  constexpr double e = TURN ? ROTATION_ERROR : ROTATION_ERROR + MAX_SHORT_TURN;
  for (std::size_t a = first; a < chunks; ++a) {
    const double wc = ac * rot.vc[a] - as * rot.vs[a];
    const double ws = ac * rot.vs[a] + as * rot.vc[a];
    const double ka = k0 + static_cast<double>(a * STEPS);
    float* __restrict o = out + 2 * (a - first) * STEPS;
    std::int32_t* __restrict flags = open + a * STEPS;
    std::int32_t seen = 0;
    for (std::size_t b = 0; b < STEPS; ++b) {
      const double pc = multiply_add<Fused>(wc, uc[b], -(ws * us[b]));
      const double ps = multiply_add<Fused>(wc, us[b], ws * uc[b]);
      double cv = pc, sv = ps;
      if constexpr (TURN) {
        const double k = ka + static_cast<double>(static_cast<int>(b));
        const double theta = (k * r) * w;
        // theta - k rw, exactly enough: the first difference is exact (the
        // two are within a factor of 2), the rest is tiny.
        const double d = ((theta - k * h1) - k * h2) - k * lo;
        cv = multiply_add<Fused>(-d, ps, pc);
        sv = multiply_add<Fused>(d, pc, ps);
      }
      const float c_lo = static_cast<float>(cv - e), c_hi = static_cast<float>(cv + e);
      const float s_lo = static_cast<float>(sv - e), s_hi = static_cast<float>(sv + e);
      o[2 * b] = c_lo;
      o[2 * b + 1] = s_lo;
      const std::int32_t flag = ((c_lo != c_hi) | (s_lo != s_hi)) ? 1 : 0;
      flags[b] = flag;
      seen |= flag;
    }
    any[a] = seen;
  }
}

// The blocks with and without the turn by d.
#define DIVU_ROTATE_PARAMS                                                                                  \
  (float* __restrict out, std::int32_t* __restrict open, std::int32_t* __restrict any, const Rotation& rot, \
   double k0, std::size_t first, std::size_t chunks, double ac, double as)
#define DIVU_ROTATE_ARGS (out, open, any, rot, k0, first, chunks, ac, as)
template <bool Fused>
[[gnu::always_inline]] inline void rotate_turned_body DIVU_ROTATE_PARAMS {
  rotate_block_body<true, Fused> DIVU_ROTATE_ARGS;
}
template <bool Fused>
[[gnu::always_inline]] inline void rotate_plain_body DIVU_ROTATE_PARAMS {
  rotate_block_body<false, Fused> DIVU_ROTATE_ARGS;
}
DIVU_FUSED_VERSIONS(void, rotate_turned, DIVU_ROTATE_PARAMS, DIVU_ROTATE_ARGS)
DIVU_FUSED_VERSIONS(void, rotate_plain, DIVU_ROTATE_PARAMS, DIVU_ROTATE_ARGS)
#undef DIVU_ROTATE_PARAMS
#undef DIVU_ROTATE_ARGS

// Table elements worked out again by the reduction path (fill_rotations), a
// batch at a time: add() each one's index and angle, flush() at the end.
class Resettle {
 public:
  explicit Resettle(std::complex<float>* out) : out_(out) {}

  void add(std::size_t index, double angle) {
    index_[count_] = index;
    angle_[count_] = angle;
    if (++count_ == BATCH) flush();
  }

  void flush() {
    fill_rotations(settled_, angle_, count_);
    for (std::size_t q = 0; q < count_; ++q) out_[index_[q]] = settled_[q];
    count_ = 0;
  }

 private:
  static constexpr std::size_t BATCH = 64;
  std::complex<float>* out_;
  std::size_t index_[BATCH];
  double angle_[BATCH];
  std::complex<float> settled_[BATCH];
  std::size_t count_ = 0;
};

// The elements of a block that the rotation left open, worked out again
// together by the reduction path (fill_rotations). A part left open is near
// zero (theta close to a quarter turn, which tones of round frequencies meet
// every few samples), where the reduction's relative bound decides it, or
// near a float boundary, where the library does. Both parts are the library's
// rounding either way, so the whole element is replaced.
void settle_block(std::complex<float>* out, const std::int32_t* open, const std::int32_t* any,
                  std::size_t chunks, std::size_t k0, std::size_t m, double r, double w) {
  Resettle again(out);
  for (std::size_t a = 0; a < chunks; ++a) {
    if (!any[a]) continue;
    const std::size_t end = std::min(m, (a + 1) * STEPS);
    for (std::size_t j = a * STEPS; j < end; ++j) {
      if (open[j]) again.add(k0 + j, (static_cast<double>(k0 + j) * r) * w);
    }
  }
  again.flush();
}

// The reduction path: each element approximated on its own.
void fill_reduced(std::complex<float>* out, std::size_t n, double r, double w) {
  std::int64_t bad[BLOCK];
  for (std::size_t k0 = 0; k0 < n; k0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - k0);
    if (!approximate_block(reinterpret_cast<float*>(out + k0), bad, static_cast<double>(k0), m, r, w))
      continue;
    for (std::size_t j = 0; j < m; ++j) {
      if (!bad[j]) continue;
      const double theta = (static_cast<double>(k0 + j) * r) * w;
      out[k0 + j] = library_rotation(theta);
    }
  }
}

// Tables this short cost less through the reduction path than the rotation's
// steps (a few library calls and products) alone.
constexpr std::size_t SHORT_TABLE = 64;

// Whether the reduction path is the cheaper one: a short table whose angles
// stay in the reduced range.
bool short_covers(std::size_t n, double r, double w) {
  return n <= SHORT_TABLE && static_cast<double>(n) * std::fabs(r * w) <= MAX_ARG;
}

// The reduction path for a short table, its angles in the reduced range:
// k from 0 over m elements (whole lanes). The float below each part's bound
// is its rounding where the two ends of the bound round alike, and the stored
// value is then that float; bad[k] flags the others.
template <bool Fused>
[[gnu::always_inline]] inline bool approximate_short_body(float* __restrict out, std::int32_t* __restrict bad,
                                                          std::size_t m, double r, double w) {
  const int count = static_cast<int>(m);
  std::int32_t any = 0;
  for (int k = 0; k < count; ++k) {
    const double theta = (static_cast<double>(k) * r) * w;
    double cv, sv;
    approximate_values<Fused>(theta, cv, sv);
    const double ec = std::fabs(cv) * ERROR_REL + ERROR_ABS, es = std::fabs(sv) * ERROR_REL + ERROR_ABS;
    const float c_lo = static_cast<float>(cv - ec), c_hi = static_cast<float>(cv + ec);
    const float s_lo = static_cast<float>(sv - es), s_hi = static_cast<float>(sv + es);
    out[2 * k] = c_lo;
    out[2 * k + 1] = s_lo;
    bad[k] = ((c_lo == c_hi) & (s_lo == s_hi)) ? 0 : 1;
    any |= bad[k];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, approximate_short,
                    (float* __restrict out, std::int32_t* __restrict bad, std::size_t m, double r, double w),
                    (out, bad, m, r, w))

// A short table from the reduction path, over whole lanes into a buffer.
void fill_short(std::complex<float>* out, std::size_t n, double r, double w) {
  static_assert(SHORT_TABLE % LANES == 0, "whole lanes");
  if (n == 0) return;
  alignas(64) float got[2 * SHORT_TABLE];
  std::int32_t bad[SHORT_TABLE];
  const bool any = approximate_short(got, bad, (n + LANES - 1) / LANES * LANES, r, w);
  std::memcpy(static_cast<void*>(out), got, n * sizeof *out);
  // The angle +-0: exactly 1 and that zero.
  out[0] = std::complex<float>(1.0f, static_cast<float>((0.0 * r) * w));
  if (!any) return;
  for (std::size_t k = 1; k < n; ++k) {
    if (!bad[k]) continue;
    const double theta = (static_cast<double>(k) * r) * w;
    out[k] = library_rotation(theta);
  }
}

// Whether the rotation path covers the table: a turn per element that is a
// normal, nonzero double (its split and rounding error are then exact), and
// arguments within the bounds above up to the end of the last whole block.
bool rotation_covers(std::size_t n, double r, double w) {
  const double rw = r * w;
  const double last = static_cast<double>((n + ANCHOR - 1) / ANCHOR * ANCHOR - 1);
  return n > 1 && std::isfinite(rw) && std::fabs(rw) > 0x1p-900 && last < MAX_ROTATION_INDEX &&
         std::fabs(last * rw) * (1 + 0x1p-40) <= MAX_ROTATION_ARG;
}

// ---- periodic tones --------------------------------------------------------

// A tone whose quarter turns per element, r * w / (pi/2), are within a hair of
// a fraction Q / S repeats every S elements up to Q quarter turns: element
// k = j + m S has the angle of element j plus m Q pi/2, up to a drift of
// m (S r w - Q pi/2) and the roundings of the two angles. Where that bound is
// below the distance of element j's value from the nearest float boundary,
// element k's parts are element j's floats turned by m Q quarter turns (a
// swap and sign flips, exact). So the first S elements are worked out, turned
// into a whole period (S, 2 S or 4 S elements), copied over the table, and
// only the elements whose margin the bound reaches are worked out again (by
// the reduction path, each element over the steps that need it). Tones of
// round frequencies (25 MHz on a 0.5 ns grid turns a quarter every 20 samples)
// are the usual such tones. Their elements m S lie at quarter turns, where one
// part is +-1 and the other tiny and new in every period: a shorter series
// works those out.
constexpr std::size_t MAX_STEP = ANCHOR;

struct Step {
  // S, the elements per step.
  std::size_t length = 0;
  // Q, the quarter turns per step (with the sign of r w).
  double quarters = 0;
  // A bound on |S r w - Q pi/2|.
  double drift = 0;
};

// The shortest step of at most `most` elements whose drift over n elements
// stays below 2^-30, from the convergents of the quarter turns per element;
// false where there is none.
bool find_step(double r, double w, std::size_t n, std::size_t most, Step& out) {
  const double hi = r * w;
  const double lo = std::fma(r, w, -hi);
  const double tau = hi * TWO_OVER_PI;
  if (!std::isfinite(hi) || !(std::fabs(hi) > 0x1p-900) || !(std::fabs(tau) < 0x1p20)) return false;
  // Convergents p / q of tau.
  double x = tau;
  double a = std::floor(x);
  double p_prev = 1, q_prev = 0, p = a, q = 1;
  for (int step = 0; step < 64 && q <= static_cast<double>(most); ++step) {
    // q r w - p pi/2, exactly enough: q hi rounds by ea (exact); p times the
    // first two parts of pi/2 is exact (|p| < 2^20, the parts have 31 and 32
    // significant bits), and where the drift is small the first difference
    // cancels exactly. The other roundings, the third part's and what the
    // three parts miss of pi/2 stay below 2^-100 |q hi|.
    const double qh = q * hi;
    const double ea = std::fma(q, hi, -qh);
    const double delta = ((qh - p * PIO2_1) - p * PIO2_2) + ((ea + q * lo) - p * PIO2_3);
    const double drift = std::fabs(delta) * (1 + 0x1p-20) + std::fabs(qh) * 0x1p-100;
    if (drift * (static_cast<double>(n) / q + 1) <= 0x1p-30) {
      out.length = static_cast<std::size_t>(q);
      out.quarters = p;
      out.drift = drift;
      return true;
    }
    const double frac = x - a;
    if (!(frac != 0)) return false;
    x = 1 / frac;
    if (!(std::fabs(x) < 0x1p40)) return false;
    a = std::floor(x);
    const double p_next = a * p + p_prev, q_next = a * q + q_prev;
    p_prev = p;
    q_prev = q;
    p = p_next;
    q = q_next;
    if (!(std::fabs(p) < 0x1p20)) return false;
  }
  return false;
}

// From this many elements on, the first step comes from the rotation.
constexpr std::size_t ROTATED_STEP = 128;

// An ulp of a value of at most 1 in magnitude, and room for the roundings of
// the bounds below.
constexpr double U = 0x1p-52 * (1 + 0x1p-40);

// How far the library's value may lie from the approximation v and still
// round to f, v's rounding: the distance from |v| to the nearer midpoint
// between |f| and its neighbouring floats, less the approximation's error
// bound e. Positive only where every value within e of v rounds to f, that is
// where v decides the rounding (for f = 0 the lower neighbour is 0 itself,
// and the room at most e less than half the smallest float). The midpoints
// are exact in double; the difference rounds by a part in 2^53 of itself.
[[gnu::always_inline]] inline double part_room(double v, float f, double e) {
  const double av = std::fabs(v);
  const float af = std::fabs(f);
  std::uint32_t b;
  std::memcpy(&b, &af, sizeof b);
  const std::uint32_t bu = b + 1, bd = b - (b != 0);
  float up, down;
  std::memcpy(&up, &bu, sizeof up);
  std::memcpy(&down, &bd, sizeof down);
  const double below = (static_cast<double>(af) + static_cast<double>(down)) * 0.5;
  const double above = (static_cast<double>(af) + static_cast<double>(up)) * 0.5;
  const double margin = std::min(av - below, above - av) * (1 - 0x1p-50);
  return margin - e;
}

// The first step from the reduction path: element j's floats into out, and in
// hold[j] the last step whose element j + m S keeps them (turned); bad[j]
// flags the elements whose floats the approximation does not decide (hold
// 0). Element k = j + m S keeps j's floats while m slope + reach stays below
// j's room: the drift and the rounding of k's angle grow with m; the rounding
// of j's angle and the two library errors (an ulp each) do not. (The turn by
// quarter turns is exact, and the room of both parts is the smaller one.)
template <bool Fused>
[[gnu::always_inline]] inline void first_step_body(float* __restrict out, double* __restrict hold,
                                                   std::int64_t* __restrict bad, std::size_t S, double r,
                                                   double w, double rho, double per_slope, double steps) {
  for (std::size_t j0 = 0; j0 < S; j0 += LANES) {
    for (int l = 0; l < static_cast<int>(LANES); ++l) {
      const int j = static_cast<int>(j0) + l;
      const double k = static_cast<double>(j);
      const double theta = (k * r) * w;
      double cv, sv;
      approximate_values<Fused>(theta, cv, sv);
      const float fc = static_cast<float>(cv), fs = static_cast<float>(sv);
      out[2 * j] = fc;
      out[2 * j + 1] = fs;
      const double room = std::min(part_room(cv, fc, std::fabs(cv) * ERROR_REL + ERROR_ABS),
                                   part_room(sv, fs, std::fabs(sv) * ERROR_REL + ERROR_ABS));
      const double reach = 2 * k * rho * U + 2 * U;
      // Rounded either way; the factor keeps the count on the safe side.
      const double h = std::min(std::max((room - reach) * per_slope * (1 - 0x1p-30), 0.0), steps);
      const bool ok = (room > 0) & (std::fabs(theta) <= MAX_ARG);
      bad[j] = ok ? 0 : 1;
      hold[j] = ok ? h : 0.0;
    }
  }
}
DIVU_FUSED_VERSIONS(void, first_step,
                    (float* __restrict out, double* __restrict hold, std::int64_t* __restrict bad,
                     std::size_t S, double r, double w, double rho, double per_slope, double steps),
                    (out, hold, bad, S, r, w, rho, per_slope, steps))

// The same from the rotation's steps (its anchor is 1), turned by each angle's
// rounding, within ROTATION_ERROR of the library's values: cheaper per element
// than the reduction, worth its steps where the step is long. Whole chunks of
// 32 elements; no element of the step but the first lies near a quarter turn,
// where the absolute bound would leave a tiny part open.
DIVU_WIDE_CLONES
void first_step_rotated(float* __restrict out, double* __restrict hold, std::int64_t* __restrict bad,
                        const Rotation& rot, std::size_t chunks, double rho, double per_slope, double steps) {
  const double r = rot.r, w = rot.w, h1 = rot.h1, h2 = rot.h2, lo = rot.lo;
  const double* __restrict uc = rot.uc;
  const double* __restrict us = rot.us;
  for (std::size_t a = 0; a < chunks; ++a) {
    const double wc = rot.vc[a], ws = rot.vs[a];
    for (int b = 0; b < static_cast<int>(STEPS); ++b) {
      const int j = static_cast<int>(a * STEPS) + b;
      const double k = static_cast<double>(j);
      const double pc = wc * uc[b] - ws * us[b];
      const double ps = wc * us[b] + ws * uc[b];
      const double theta = (k * r) * w;
      const double d = ((theta - k * h1) - k * h2) - k * lo;
      const double cv = pc - d * ps, sv = ps + d * pc;
      const float fc = static_cast<float>(cv), fs = static_cast<float>(sv);
      out[2 * j] = fc;
      out[2 * j + 1] = fs;
      const double room = std::min(part_room(cv, fc, ROTATION_ERROR), part_room(sv, fs, ROTATION_ERROR));
      const double reach = 2 * k * rho * U + 2 * U;
      const double h = std::min(std::max((room - reach) * per_slope * (1 - 0x1p-30), 0.0), steps);
      const bool ok = room > 0;
      bad[j] = ok ? 0 : 1;
      hold[j] = ok ? h : 0.0;
    }
  }
}

// Two rounded parts as the 64-bit pattern of a complex<float>.
[[gnu::always_inline]] inline std::uint64_t pack(float c, float s) {
  std::uint32_t cb, sb;
  std::memcpy(&cb, &c, sizeof cb);
  std::memcpy(&sb, &s, sizeof sb);
  return cb | static_cast<std::uint64_t>(sb) << 32;
}

// Elements k0, k0 + S, k0 + 2S, ... (m of them) from the reduction path, into
// out from its start; flags in bad those it leaves undecided and returns
// whether any is.
template <bool Fused>
[[gnu::always_inline]] inline bool approximate_stride_body(std::uint64_t* __restrict out,
                                                           std::int64_t* __restrict bad, double k0, double S,
                                                           std::size_t m, double r, double w) {
  const int count = static_cast<int>(m);
  std::int64_t any = 0;
  for (int i = 0; i < count; ++i) {
    const double theta = ((k0 + static_cast<double>(i) * S) * r) * w;
    double cv, sv;
    approximate_values<Fused>(theta, cv, sv);
    out[i] = pack(static_cast<float>(cv), static_cast<float>(sv));
    bad[i] = (rounding_decided(cv) & rounding_decided(sv) & (std::fabs(theta) <= MAX_ARG)) ? 0 : 1;
    any |= bad[i];
  }
  return any != 0;
}
DIVU_FUSED_VERSIONS(bool, approximate_stride,
                    (std::uint64_t* __restrict out, std::int64_t* __restrict bad, double k0, double S,
                     std::size_t m, double r, double w),
                    (out, bad, k0, S, m, r, w))

// Elements first, first + S, ... below n worked out again, a block at a time.
void refill_stride(std::complex<float>* out, std::size_t first, std::size_t S, std::size_t n, double r,
                   double w) {
  std::uint64_t got[BLOCK];
  std::int64_t bad[BLOCK];
  const std::size_t total = (n - first + S - 1) / S;
  for (std::size_t i0 = 0; i0 < total; i0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, total - i0);
    const std::size_t k0 = first + i0 * S;
    const bool any = approximate_stride(got, bad, static_cast<double>(k0), static_cast<double>(S), m, r, w);
    std::complex<float>* o = out + k0;
    for (std::size_t i = 0; i < m; ++i) std::memcpy(static_cast<void*>(o + i * S), got + i, sizeof got[i]);
    if (!any) continue;
    for (std::size_t i = 0; i < m; ++i) {
      if (!bad[i]) continue;
      const double theta = (static_cast<double>(k0 + i * S) * r) * w;
      o[i * S] = library_rotation(theta);
    }
  }
}

// Where |x| <= 2^-21, x = theta - q pi/2 the reduced angle, one part is
// +-sin x, which x itself approximates within |x|^3/6 < 2^-44.5 |x| (with the
// reduction's two roundings well within the relative bound), and the other
// +-cos x, within x^2/2 <= 2^-43 of 1 and so rounding to +-1 as the library's
// value, within an ulp of it, does.
constexpr double MAX_QUARTER_REST = 0x1p-21;

// The tiny part of elements k0, k0 + S, ... (m of them, rounded up to whole
// lanes) whose angles lie that near to q0, q0 + Q, ... quarter turns: x
// rounded into out, or NaN where that does not decide it (the part is +-sin x,
// and rounding is odd); returns whether any is NaN.
DIVU_WIDE_CLONES
bool quarter_stride(float* __restrict out, double k0, double S, double q0, double Q, std::size_t m, double r,
                    double w) {
  const int count = static_cast<int>((m + LANES - 1) / LANES * LANES);
  std::int32_t any = 0;
  for (int j = 0; j < count; ++j) {
    const double i = static_cast<double>(j);
    const double theta = ((k0 + i * S) * r) * w;
    const double q = q0 + i * Q;
    const double x = ((theta - q * PIO2_1) - q * PIO2_2) - q * PIO2_3;
    const double e = std::fabs(x) * ERROR_REL + ERROR_ABS;
    const float lo = static_cast<float>(x - e), hi = static_cast<float>(x + e);
    const bool ok = (lo == hi) & (std::fabs(x) <= MAX_QUARTER_REST);
    out[j] = ok ? lo : std::numeric_limits<float>::quiet_NaN();
    any |= ok ? 0 : 1;
  }
  return any != 0;
}

// At theta = q pi/2 + x, by q mod 4: which part is +-sin x (the other is
// +-cos x), and its sign bit.
constexpr int TINY_PART[4] = {1, 0, 1, 0};
constexpr std::uint32_t TINY_FLIP[4] = {0, 0x80000000u, 0x80000000u, 0};

// The tiny parts of the elements i S, i in [i0, i1), i Q quarter turns from
// the angle of element 0, worked out again (the copy holds their other part,
// +-1, turned from element 0's 1); from i = reduced on, where the angles
// leave the reduction's range, the library works out the whole element.
void refill_quarters(std::complex<float>* out, std::size_t S, std::int64_t Q, std::size_t i0, std::size_t i1,
                     std::size_t reduced, double r, double w, float* got) {
  for (std::size_t i = std::max(i0, reduced); i < i1; ++i) {
    const std::size_t k = i * S;
    const double theta = (static_cast<double>(k) * r) * w;
    out[k] = library_rotation(theta);
  }
  i1 = std::min(i1, reduced);
  if (i0 >= i1) return;
  const std::size_t m = i1 - i0;
  const auto q0 = static_cast<std::int64_t>(i0) * Q;
  const bool any = quarter_stride(got, static_cast<double>(i0 * S), static_cast<double>(S),
                                  static_cast<double>(q0), static_cast<double>(Q), m, r, w);
  // q mod 4 repeats every 4 elements: a store for each of the four.
  std::uint32_t* parts = reinterpret_cast<std::uint32_t*>(out);
  const std::uint32_t* g = reinterpret_cast<const std::uint32_t*>(got);
  std::uint32_t* o[4];
  std::uint32_t flip[4];
  for (std::size_t t = 0; t < 4; ++t) {
    const auto q = static_cast<std::size_t>((q0 + static_cast<std::int64_t>(t) * Q) & 3);
    o[t] = parts + 2 * (i0 + t) * S + TINY_PART[q];
    flip[t] = TINY_FLIP[q];
  }
  const std::size_t step = 8 * S;
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    for (std::size_t t = 0; t < 4; ++t) {
      *o[t] = g[i + t] ^ flip[t];
      o[t] += step;
    }
  }
  for (std::size_t t = 0; i + t < m; ++t) *o[t] = g[i + t] ^ flip[t];
  if (!any) return;
  for (std::size_t j = 0; j < m; ++j) {
    if (!std::isnan(got[j])) continue;
    const std::size_t k = (i0 + j) * S;
    const double theta = (static_cast<double>(k) * r) * w;
    out[k] = library_rotation(theta);
  }
}

// A complex<float> as 64 bits turned by q quarter turns: (c, s) to (-s, c),
// (-c, -s) or (s, -c).
inline std::uint64_t turned(std::uint64_t z, std::uint64_t q) {
  constexpr std::uint64_t RE = 0x80000000u, IM = RE << 32;
  const std::uint64_t swapped = z >> 32 | z << 32;
  return q == 0 ? z : q == 1 ? swapped ^ RE : q == 2 ? z ^ (RE | IM) : swapped ^ IM;
}

// out[S, n) from the first step: turned into a whole period of P elements,
// copied by doubling the copied span while it is short (a few large copies
// instead of one per period), then as copies of a span that stays in cache;
// then the quarter-turn elements worked out again, a run at a time.
constexpr std::size_t COPY_SPAN = 4096;
constexpr std::size_t RUN = 2048;

// The periodic path's scratch, 32 KiB: one per thread, not on its stack, so
// that a table built on a small thread stack (40 KiB is enough for any render)
// does not overflow it.
struct PeriodicScratch {
  alignas(64) double hold[MAX_STEP];
  std::int64_t bad[MAX_STEP];
  std::uint32_t weak[MAX_STEP], first[MAX_STEP];
  alignas(64) float got[RUN];
};

PeriodicScratch& periodic_scratch() {
  // Plain arrays: nothing to construct per thread.
  static thread_local PeriodicScratch scratch;
  return scratch;
}

void spread(std::complex<float>* out, std::size_t n, std::size_t S, std::int64_t Q, double r, double w,
            float* got) {
  const std::size_t P = S * (Q % 4 == 0 ? 1 : Q % 2 == 0 ? 2 : 4);
  std::uint64_t* z = reinterpret_cast<std::uint64_t*>(out);
  for (std::size_t m = 1; m * S < std::min(P, n); ++m) {
    const auto q = static_cast<std::uint64_t>(static_cast<std::int64_t>(m) * Q & 3);
    const std::size_t len = std::min(S, n - m * S);
    for (std::size_t j = 0; j < len; ++j) z[m * S + j] = turned(z[j], q);
  }
  const std::size_t most_span = std::max(P, COPY_SPAN / P * P);
  for (std::size_t span = P, done = P; done < n; span = std::min(done, most_span)) {
    const std::size_t len = std::min(span, n - done);
    std::memcpy(out + done, out, len * sizeof *out);
    done += len;
  }
  // Past the reduction's range (where q pi/2 is no longer exact) the library
  // works out every element; an angle is at most k |r w| (1 + 2^-52).
  const double most = MAX_ARG / (std::fabs(r * w) * (1 + 0x1p-50)) / static_cast<double>(S);
  const auto reduced = static_cast<std::size_t>(std::min(std::max(most, 0.0), static_cast<double>(n)));
  const std::size_t end = (n - 1) / S + 1;
  for (std::size_t i0 = 1; i0 < end; i0 += RUN)
    refill_quarters(out, S, Q, i0, std::min(end, i0 + RUN), reduced, r, w, got);
}

bool fill_periodic(std::complex<float>* out, std::size_t n, double r, double w) {
  Step step;
  // Worth it where the first step is copied several times over: an element
  // of it costs about as much as eight of the rotation path, which has a
  // fixed cost of its own.
  if (n < 64 || !find_step(r, w, n, std::min(MAX_STEP, (n + 256) / 9), step)) return false;
  const std::size_t S = step.length;
  const auto Q = static_cast<std::int64_t>(step.quarters);
  const double rho = std::fabs(r * w) * (1 + 0x1p-50);
  // Past the reduction's range every element would go to the library.
  if (!(static_cast<double>(S) * rho <= MAX_ARG)) return false;
  const std::size_t steps = (n + S - 1) / S;
  const double slope = step.drift + static_cast<double>(S) * rho * U;
  PeriodicScratch& scratch = periodic_scratch();
  double* hold = scratch.hold;
  std::int64_t* bad = scratch.bad;
  // The lanes past S fall within the table (S + 15 <= (n + 256) / 9 + 15
  // <= n), and the copy overwrites them.
  if (S >= ROTATED_STEP) {
    // Whole chunks past S fall within the table too (S + 31 <= n).
    Rotation rot;
    prepare_rotation(rot, r, w, S);
    first_step_rotated(reinterpret_cast<float*>(out), hold, bad, rot, (S + STEPS - 1) / STEPS, rho, 1 / slope,
                       static_cast<double>(steps));
  } else {
    first_step(reinterpret_cast<float*>(out), hold, bad, S, r, w, rho, 1 / slope, static_cast<double>(steps));
  }
  // The angle +-0: exactly 1 and that zero.
  out[0] = std::complex<float>(1.0f, static_cast<float>((0.0 * r) * w));
  for (std::size_t j = 1; j < S; ++j) {
    if (!bad[j]) continue;
    const double theta = (static_cast<double>(j) * r) * w;
    out[j] = library_rotation(theta);
  }
  // The elements j > 0 needing work from step first[j] on, up to the last
  // step that reaches them (element 0's are the quarter-turn elements).
  std::uint32_t* weak = scratch.weak;
  std::uint32_t* first = scratch.first;
  std::size_t weaks = 0, fixes = 0;
  const std::size_t whole = n - (steps - 1) * S;
  for (std::size_t j = 1; j < S; ++j) {
    const std::size_t from = static_cast<std::size_t>(hold[j]) + 1;
    const std::size_t last = j < whole ? steps - 1 : steps - 2;
    if (from > last) continue;
    weak[weaks] = static_cast<std::uint32_t>(j);
    first[weaks] = static_cast<std::uint32_t>(from);
    ++weaks;
    fixes += last - from + 1;
  }
  // Too many elements to work out again: the rotation path is faster.
  if (fixes > n / 8) return false;
  spread(out, n, S, Q, r, w, scratch.got);
  for (std::size_t i = 0; i < weaks; ++i) refill_stride(out, weak[i] + first[i] * S, S, n, r, w);
  return true;
}

// ---- sweep path -------------------------------------------------------------

// A chirp's table is worked out in parts: the elements before the sweep, on
// it and after it (by their tau), each with a polynomial phase of its own, so
// that no block of the recurrence spans a bend of the phase. A part is cut
// into blocks of ANCHOR elements, each anchored at its first element k0, with
// the exact phase of element k0 + i (i = 32 a + b) set to
//   phi(i) = c0 + c1 i + c2 i^2,
// c0 = theta(k0) itself, c1 and c2 doubles near the slope and the curvature
// of the angle there (c2 = 0 off the sweep). As on the rotation path, each
// element is phi's phasor turned by d = theta - phi, theta the argument libm
// sees, so that the roundings of theta never enter the recurrence.
//
// d exactly enough: q is a power of 2 with |c0| + |c1| L + |c2| L^2 < 2^50 q
// over the block's L elements (as rounded: the room to 2^53 q takes the
// roundings and the halves of q below), the c's are split into multiples of q (c0h,
// c1h, c2h) and the rest (c0l, c1l, c2l, each exact and at most q/2), and
// phi(i) into X(i) = c0h + c1h i + c2h i^2 and Lw(i) = c0l + c1l i + c2l i^2.
// Every term and partial sum of X is a multiple of q below 2^53 q: X is exact
// in whatever grouping. d = (theta - X) - Lw then rounds by at most 2^-53
// |theta - X| <= 2^-53 (|d| + q L^2) and 2^-53 |d|, and Lw by a few ulps of
// q L^2 <= 2^-29 (|c0| + |c1| L + |c2| L^2): with |c0| + |c1| L + |c2| L^2 <= MAX_SWEEP_ARG and
// |d| <= MAX_SWEEP_TURN (checked on each element), d is within 2^-55 of its
// value.
//
// The phasors: element 32 (a + 1) + b is element 32 a + b times
// exp(i (phi(i + 32) - phi(i))) = sigma_a Y[b], where
//   sigma_a = exp(i (32 c1 + 1024 c2 + 2048 c2 a)) = sigma_0 rho[a],
//   Y[b] = exp(i 64 c2 b),  rho[a] = exp(i 2048 c2 a),
// and the first chunk is exp(i c0) E[b] G[b] with E[b] = exp(i c1)^b and
// G[b] = exp(i c2 b^2), made of a few library phasors each (below). Each lane's error grows with the chunks
// linearly, not with their square: no step is made from the one before, each comes afresh from library
// phasors.
//
// The bound, absolute (u = 2^-52, every value at most 1 + 2^-40 in
// magnitude): a library phasor of a double is within 1.5 u (an ulp a part),
// of a double turned by its rounded part (at most 2^-33) within 3 u; a complex
// product adds its factors' errors plus 2 u (its roundings stay below
// 1.21 u). Y[b] and rho[a], each a product of two library phasors (b = 8 h +
// l), are within 8 u; E[b], the powers l < 8 of exp(i c1) times the powers
// h < 4 of exp(i 8 c1), within 7 * 1.5 + 6 * 2 + 3 * 1.5 + 2 * 2 + 2 = 33 u;
// G[8 h + l] = exp(i 64 c2 h^2) exp(i 16 c2 h)^l exp(i c2 l^2) within
// 3 + (7 * 3 + 6 * 2) + 3 + 2 * 2 = 43 u; the first chunk within 1.5 + 33 +
// 43 + 2 + 2 = 81.5 u; sigma_a within 13 u, each step sigma_a Y[b] within
// 23 u, 25 u with its product: 31 steps leave the recurrence within 857 u
// (192 u off the sweep). The turn by d adds d^2 / 2 <= 8 u, its roundings
// 0.75 u and the error of d 0.1 u; libm's ulp 1 u: below 867 u = 2^-42.2.
// SWEEP_ERROR is 2.3 times that.
constexpr double SWEEP_ERROR = 0x1p-41;
// Beyond this bound on a block's phase the turn by d (up to a few 2^-52 of
// it) grows too large; such blocks go the reduction path.
constexpr double MAX_SWEEP_ARG = 0x1p24;
// Elements whose turn is larger are left to the library (an angle rounded
// far from the phase, or not finite).
constexpr double MAX_SWEEP_TURN = 0x1p-24;
// Parts shorter than this cost less through the reduction path than the
// recurrence's steps: a few library phasors a block, and on the sweep some
// thirty more for its tables.
constexpr std::size_t SHORT_PART = 256;
constexpr std::size_t SHORT_CURVED_PART = 700;

enum class Part { BEFORE, ON, AFTER };

// sweep_angle on each part, the same operations less the clamps, which decide
// nothing there, and so the same double. Before (tau <= 0): inside is +-0 (a
// zero tau kept), whose square term and beyond are +0, so the sweep adds
// df * +0. On (0 < tau < T): inside is tau, beyond +0, which added to the
// square term (at least +0) changes nothing. After (tau >= T): inside is T,
// so the square term is the constant `half`, and beyond is tau - T.
struct PartAngle {
  double lead, r, offset, f0, df, T, half;

  double tau(double k) const { return (k - lead) * r - offset; }

  template <Part P>
  double at(double k) const {
    const double t = tau(k);
    if constexpr (P == Part::BEFORE) {
      return -TWO_PI * (f0 * t + df * 0.0);
    } else if constexpr (P == Part::ON) {
      return -TWO_PI * (f0 * t + df * (t * (t / T) * 0.5));
    } else {
      return -TWO_PI * (f0 * t + df * (half + (t - T)));
    }
  }
};

// exp(i x y) for doubles x and y: their product turned by its rounding.
inline void product_phasor(double x, double y, double& c, double& s) {
  const double p = x * y;
  turned_phasor(p, std::fma(x, y, -p), c, s);
}

// exp(i (x + y)): the sum turned by its rounding (exact in round to nearest).
inline void sum_phasor(double x, double y, double& c, double& s) {
  const double t = x + y;
  const double yv = t - x, xv = t - yv;
  turned_phasor(t, (x - xv) + (y - yv), c, s);
}

// The 32 phasors exp(i x j), j < 32, as products of exp(i x l), l < 8, and
// exp(i 8 x h), h < 4, each from the library.
void two_level_phasors(double x, double* c, double* s) {
  double lc[8], ls[8], hc[4], hs[4];
  for (int l = 0; l < 8; ++l) product_phasor(x, l, lc[l], ls[l]);
  for (int h = 0; h < 4; ++h) product_phasor(8 * x, h, hc[h], hs[h]);
  for (std::size_t j = 0; j < STEPS; ++j) {
    const std::size_t l = j & 7, h = j >> 3;
    c[j] = lc[l] * hc[h] - ls[l] * hs[h];
    s[j] = lc[l] * hs[h] + ls[l] * hc[h];
  }
}

// What the blocks of a part share: its angle, its curvature and the tables
// made of it.
struct SweepPart {
  PartAngle angle;
  double c2;
  alignas(64) double gc[STEPS], gs[STEPS], yc[STEPS], ys[STEPS], rc[STEPS], rs[STEPS];
};

void prepare_sweep_part(SweepPart& part, const PartAngle& angle, double c2) {
  part.angle = angle;
  part.c2 = c2;
  if (c2 == 0) return;
  // G[8 h + l] = exp(i 64 c2 h^2) exp(i 16 c2 h)^l exp(i c2 l^2).
  double ac[4], as[4], bc[8], bs[8];
  for (int h = 0; h < 4; ++h) product_phasor(64 * c2, h * h, ac[h], as[h]);
  for (int l = 0; l < 8; ++l) product_phasor(c2, l * l, bc[l], bs[l]);
  for (int h = 0; h < 4; ++h) {
    double zc, zs, pc[8], ps[8];
    product_phasor(16 * c2, h, zc, zs);
    fill_steps(zc, zs, pc, ps, 8);
    for (int l = 0; l < 8; ++l) {
      const double rc = ac[h] * pc[l] - as[h] * ps[l], rs = ac[h] * ps[l] + as[h] * pc[l];
      part.gc[8 * h + l] = rc * bc[l] - rs * bs[l];
      part.gs[8 * h + l] = rc * bs[l] + rs * bc[l];
    }
  }
  two_level_phasors(64 * c2, part.yc, part.ys);
  two_level_phasors(2048 * c2, part.rc, part.rs);
}

// What a block's elements need: the first chunk's phasors, the chunks' common
// steps, the parts of X and Lw at each chunk's start (xa = X(32 a), xs = c1h
// + 64 a c2h, and the same of Lw) and those of each lane (c2h b^2, c2l b^2).
struct SweepBlock {
  alignas(64) double pc[STEPS], ps[STEPS], sc[STEPS], ss[STEPS];
  alignas(64) double xa[STEPS], xs[STEPS], la[STEPS], ls[STEPS], qh[STEPS], ql[STEPS];
};

// The block of `chunks` chunks from k0 on, with slope c1; false where its
// phase may exceed MAX_SWEEP_ARG (or is not finite).
template <Part P>
bool prepare_sweep_block(SweepBlock& blk, const SweepPart& part, double k0, double c1, std::size_t chunks) {
  const double c0 = part.angle.at<P>(k0), c2 = part.c2;
  const auto L = static_cast<double>(chunks * STEPS);
  const double most = std::fabs(c0) + std::fabs(c1) * L + std::fabs(c2) * (L * L);
  if (!(most <= MAX_SWEEP_ARG)) return false;
  // q = 2^(e - 49) where 2^(e-1) <= most < 2^e (e from the biased exponent,
  // most at least 2^-900); adding and subtracting 1.5 * 2^52 q rounds a double
  // below 2^51 q to a multiple of q.
  std::uint64_t bits;
  const double floor_most = std::max(most, 0x1p-900);
  std::memcpy(&bits, &floor_most, sizeof bits);
  const std::uint64_t q_bits = ((bits >> 52) - 49) << 52;
  double q;
  std::memcpy(&q, &q_bits, sizeof q);
  const double big = 0x1.8p52 * q;
  const double c0h = (c0 + big) - big, c1h = (c1 + big) - big, c2h = (c2 + big) - big;
  const double c0l = c0 - c0h, c1l = c1 - c1h, c2l = c2 - c2h;
  for (std::size_t a = 0; a < STEPS; ++a) {
    const auto v = static_cast<double>(a), i = v * STEPS;
    blk.xa[a] = (c0h + c1h * i) + c2h * (i * i);
    blk.xs[a] = c1h + c2h * (2 * i);
    blk.la[a] = (c0l + c1l * i) + c2l * (i * i);
    blk.ls[a] = c1l + c2l * (2 * i);
    blk.qh[a] = c2h * (v * v);
    blk.ql[a] = c2l * (v * v);
  }
  const double ac = std::cos(c0), as = std::sin(c0);
  double lc[8], ls[8], hc[4], hs[4], s0c, s0s;
  fill_steps(std::cos(c1), std::sin(c1), lc, ls, 8);
  fill_steps(std::cos(8 * c1), std::sin(8 * c1), hc, hs, 4);
  sum_phasor(STEPS * c1, 1024 * c2, s0c, s0s);
  for (std::size_t b = 0; b < STEPS; ++b) {
    const std::size_t l = b & 7, h = b >> 3;
    double ec = lc[l] * hc[h] - ls[l] * hs[h];
    double es = lc[l] * hs[h] + ls[l] * hc[h];
    if (c2 != 0) {
      const double gc = ec * part.gc[b] - es * part.gs[b];
      es = ec * part.gs[b] + es * part.gc[b];
      ec = gc;
    }
    blk.pc[b] = ac * ec - as * es;
    blk.ps[b] = ac * es + as * ec;
  }
  if (c2 == 0) {
    blk.sc[0] = s0c;
    blk.ss[0] = s0s;
    return true;
  }
  for (std::size_t a = 0; a < STEPS; ++a) {
    blk.sc[a] = s0c * part.rc[a] - s0s * part.rs[a];
    blk.ss[a] = s0c * part.rs[a] + s0s * part.rc[a];
  }
  return true;
}

// The lanes of a chunk as doubles: a load instead of a conversion.
alignas(64) constexpr double LANE[STEPS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                            16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Chunks 0 .. chunks - 1 of the block from k0 on: the first `full` into out,
// the one after them (if any) into tail. open[i] flags element i where the
// bound does not decide the rounding (or the turn is too large); returns
// whether any is flagged. QUAD: the block has a curvature (else every step
// is sigma_0). The decisions compare bits, not values: the two ends of a
// bound are never zeros of both signs (at least 2^-41 from zero), and a NaN
// turn fails the test of its size.
template <Part P, bool QUAD>
DIVU_WIDE_CLONES bool sweep_block(float* __restrict out, float* __restrict tail,
                                  std::int32_t* __restrict open, const SweepPart& part, const SweepBlock& blk,
                                  double k0, std::size_t full, std::size_t chunks) {
  const PartAngle angle = part.angle;
  alignas(64) double pc[STEPS], ps[STEPS];
  for (std::size_t b = 0; b < STEPS; ++b) {
    pc[b] = blk.pc[b];
    ps[b] = blk.ps[b];
  }
  const double* __restrict yc = part.yc;
  const double* __restrict ys = part.ys;
  const double* __restrict qh = blk.qh;
  const double* __restrict ql = blk.ql;
  constexpr double e = SWEEP_ERROR;
  const std::int64_t most_turn = bits_of(MAX_SWEEP_TURN);
  for (std::size_t a = 0; a < chunks; ++a) {
    const double sc = QUAD ? blk.sc[a] : blk.sc[0], ss = QUAD ? blk.ss[a] : blk.ss[0];
    const double xa = blk.xa[a], xs = blk.xs[a], la = blk.la[a], ls = blk.ls[a];
    const double ka = k0 + static_cast<double>(a * STEPS);
    float* __restrict o = a < full ? out + 2 * a * STEPS : tail;
    std::int32_t* __restrict f = open + a * STEPS;
    for (std::size_t b = 0; b < STEPS; ++b) {
      const double v = LANE[b];
      const double theta = angle.at<P>(ka + v);
      const double d = (theta - ((xa + xs * v) + qh[b])) - ((la + ls * v) + ql[b]);
      const double c0 = pc[b], s0 = ps[b];
      const double cv = c0 - d * s0, sv = s0 + d * c0;
      const float c_lo = static_cast<float>(cv - e), c_hi = static_cast<float>(cv + e);
      const float s_lo = static_cast<float>(sv - e), s_hi = static_cast<float>(sv + e);
      o[2 * b] = c_lo;
      o[2 * b + 1] = s_lo;
      const bool turned = (bits_of(d) & MAGNITUDE) <= most_turn;
      f[b] = ((bits_of(c_lo) == bits_of(c_hi)) & (bits_of(s_lo) == bits_of(s_hi)) & turned) ? 0 : 1;
      double fc = sc, fs = ss;
      if constexpr (QUAD) {
        fc = sc * yc[b] - ss * ys[b];
        fs = sc * ys[b] + ss * yc[b];
      }
      pc[b] = c0 * fc - s0 * fs;
      ps[b] = c0 * fs + s0 * fc;
    }
  }
  std::int32_t any = 0;
  for (std::size_t i = 0; i < chunks * STEPS; ++i) any |= open[i];
  return any != 0;
}

// The reduction path over elements [k_begin, k_end).
void reduce_sweep(std::complex<float>* out, std::size_t k_begin, std::size_t k_end, const Sweep& s) {
  std::int64_t bad[BLOCK];
  for (std::size_t k0 = k_begin; k0 < k_end; k0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, k_end - k0);
    if (!approximate_sweep(reinterpret_cast<float*>(out + k0), bad, static_cast<double>(k0), m, s)) continue;
    for (std::size_t j = 0; j < m; ++j) {
      if (!bad[j]) continue;
      const double theta = sweep_angle(s, static_cast<double>(k0 + j));
      out[k0 + j] = library_rotation(theta);
    }
  }
}

// The elements of a block that the recurrence left open, from the reduction
// path (as settle_block): a part near zero (an angle near a quarter turn,
// which tones of round frequencies meet every few samples) or near a float
// boundary.
void settle_sweep(std::complex<float>* out, const std::int32_t* open, std::size_t k0, std::size_t m,
                  const Sweep& s) {
  Resettle again(out);
  // Two flags at a time (the flags of a block fill whole chunks).
  for (std::size_t first = 0; first < m; first += 2) {
    std::uint64_t word;
    std::memcpy(&word, open + first, sizeof word);
    for (; word != 0; word &= word - 1) {
      const std::size_t j = first + static_cast<std::size_t>(__builtin_ctzll(word)) / 32;
      if (j >= m) break;
      again.add(k0 + j, sweep_angle(s, static_cast<double>(k0 + j)));
    }
  }
  again.flush();
}

// The elements [k_begin, k_end) of part P, whose angle has the slope
// slope(tau) at an element of that tau and the curvature c2.
template <Part P, class Slope>
void sweep_part(std::complex<float>* out, std::size_t k_begin, std::size_t k_end, const Sweep& s,
                const PartAngle& angle, double c2, Slope slope) {
  if (k_end - k_begin < (c2 == 0 ? SHORT_PART : SHORT_CURVED_PART) || !std::isfinite(c2)) {
    reduce_sweep(out, k_begin, k_end, s);
    return;
  }
  SweepPart part;
  prepare_sweep_part(part, angle, c2);
  SweepBlock blk;
  alignas(64) std::int32_t open[ANCHOR];
  alignas(64) float tail[2 * STEPS];
  for (std::size_t k0 = k_begin; k0 < k_end; k0 += ANCHOR) {
    const std::size_t m = std::min(ANCHOR, k_end - k0);
    const std::size_t chunks = (m + STEPS - 1) / STEPS, full = m / STEPS;
    const auto k = static_cast<double>(k0);
    const double c1 = slope(angle.tau(k));
    if (!std::isfinite(c1) || !prepare_sweep_block<P>(blk, part, k, c1, chunks)) {
      reduce_sweep(out, k0, k0 + m, s);
      continue;
    }
    float* o = reinterpret_cast<float*>(out + k0);
    const bool any = c2 == 0 ? sweep_block<P, false>(o, tail, open, part, blk, k, full, chunks)
                             : sweep_block<P, true>(o, tail, open, part, blk, k, full, chunks);
    if (full < chunks)
      std::copy(tail, tail + 2 * (m - full * STEPS), reinterpret_cast<float*>(out + k0 + full * STEPS));
    if (any) settle_sweep(out, open, k0, m, s);
  }
}

// The first k in [0, n] whose tau passes the test, which once passed stays
// passed (tau grows with k).
template <class Test>
std::size_t first_passing(std::size_t n, const PartAngle& angle, Test test) {
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (test(angle.tau(static_cast<double>(mid)))) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace

void fill_phasors(std::complex<float>* out, std::size_t n, double r, double w) {
  if (short_covers(n, r, w)) {
    fill_short(out, n, r, w);
    return;
  }
  if (fill_periodic(out, n, r, w)) return;
  if (!rotation_covers(n, r, w)) {
    fill_reduced(out, n, r, w);
    return;
  }
  Rotation rot;
  prepare_rotation(rot, r, w, n);
  const double rot_arg = r * w;
  alignas(64) std::int32_t open[ANCHOR];
  std::int32_t any[STEPS];
  // Not zeroed: only what the rotation writes is read.
  alignas(64) float tail[2 * STEPS];
  for (std::size_t k0 = 0; k0 < n; k0 += ANCHOR) {
    const std::size_t m = std::min(ANCHOR, n - k0);
    const std::size_t chunks = (m + STEPS - 1) / STEPS;
    double ac, as;
    anchor(rot, static_cast<double>(k0), ac, as);
    // A last run shorter than 32 is worked out whole aside (its arguments
    // past the table stay within the bounds: the bounds cover whole blocks).
    const std::size_t full = m / STEPS;
    const bool turn =
        std::fabs(static_cast<double>(k0 + ANCHOR - 1) * rot_arg) * (1 + 0x1p-40) > MAX_SHORT_ARG;
    auto rotate = [&](float* dest, std::size_t first, std::size_t last) {
      if (turn) {
        rotate_turned(dest, open, any, rot, static_cast<double>(k0), first, last, ac, as);
      } else {
        rotate_plain(dest, open, any, rot, static_cast<double>(k0), first, last, ac, as);
      }
    };
    if (full) rotate(reinterpret_cast<float*>(out + k0), 0, full);
    if (full < chunks) {
      rotate(tail, full, chunks);
      std::copy(tail, tail + 2 * (m - full * STEPS), reinterpret_cast<float*>(out + k0 + full * STEPS));
    }
    if (k0 == 0) {
      // Element 0 has the angle +-0, whose cosine and sine are exactly 1 and
      // that zero; the rotation leaves the zero open.
      out[0] = std::complex<float>(1.0f, static_cast<float>((0.0 * r) * w));
      open[0] = 0;
    }
    settle_block(out, open, any, chunks, k0, m, r, w);
  }
}

void fill_rotations(std::complex<float>* out, const double* angle, std::size_t n) {
  std::int64_t bad[BLOCK];
  for (std::size_t k0 = 0; k0 < n; k0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - k0);
    if (!approximate_list(reinterpret_cast<float*>(out + k0), bad, angle + k0, m)) continue;
    for (std::size_t j = 0; j < m; ++j) {
      if (!bad[j]) continue;
      const double theta = angle[k0 + j];
      out[k0 + j] = library_rotation(theta);
    }
  }
}

void fill_sweep_phasors(std::complex<float>* out, std::size_t n, const Sweep& s) {
  const bool finite = std::isfinite(s.lead) && std::isfinite(s.r) && std::isfinite(s.offset) &&
                      std::isfinite(s.f0) && std::isfinite(s.df) && std::isfinite(s.T);
  if (n < SHORT_PART || !finite || !(s.r > 0) || !(s.T > 0)) {
    reduce_sweep(out, 0, n, s);
    return;
  }
  const PartAngle angle{s.lead, s.r, s.offset, s.f0, s.df, s.T, s.T * (s.T / s.T) * 0.5};
  // The slopes of the angle per element, -2 pi f r, before, on and after the
  // sweep, and its curvature on it: near the angle is enough, the turn by d
  // takes up the rest.
  const double w = -TWO_PI * s.r, f1 = s.f0 + s.df;
  const double c2 = s.df == 0 ? 0.0 : w * s.r * s.df / (2 * s.T);
  const std::size_t on = first_passing(n, angle, [](double tau) { return tau > 0; });
  const std::size_t off = std::max(on, first_passing(n, angle, [&](double tau) { return tau >= s.T; }));
  sweep_part<Part::BEFORE>(out, 0, on, s, angle, 0.0, [&](double) { return w * s.f0; });
  sweep_part<Part::ON>(out, on, off, s, angle, c2,
                       [&](double tau) { return w * (s.f0 + s.df * (tau / s.T)); });
  sweep_part<Part::AFTER>(out, off, n, s, angle, 0.0, [&](double) { return w * f1; });
}

}  // namespace divu
