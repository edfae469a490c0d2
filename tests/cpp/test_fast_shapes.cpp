// The fresh-sample fast paths (erf terms skipped where they saturate, phasor
// tables from a bounded approximation) must give exactly the samples of the
// straightforward loops: std::erf per sample, std::cos and std::sin per
// element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/kernels.hpp"
#include "core/phasors.hpp"
#include "shapes/cerf_bridge.h"
#include "shapes/erf_limits.hpp"
#include "shapes/flattop.hpp"
#include "shapes/ripple_rect.hpp"

namespace divu {
namespace {

using c64 = std::complex<float>;

const double INF = std::numeric_limits<double>::infinity();

// Exact comparison that still lets tests expect NaN: two NaNs count as equal whatever their
// payload, and otherwise the four bytes must match. Unlike ==, this tells -0.0f from 0.0f, so a
// changed sign of zero fails.
bool same_bits(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class Got, class Want>
::testing::AssertionResult equal_samples(const Got& got, const Want& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const c64 g(got[i]), w(want[i]);
    if (!same_bits(g.real(), w.real()) || !same_bits(g.imag(), w.imag())) {
      return ::testing::AssertionFailure() << "first difference at " << i << ": " << g << " vs " << w;
    }
  }
  return ::testing::AssertionSuccess();
}

// The sample formula of a Flattop, evaluated for every sample.
[[gnu::noinline]] std::vector<float> flattop_reference(const Flattop& f, double offset, std::size_t n,
                                                       double dt) {
  std::vector<float> out(n);
  // The left edge's midpoint is a and the right edge's is b. With widths of 20, tlen 4000, offset
  // 0 and dt 0.5, a is 60 and b is 4060; sample 120 has t = 60, so el = 0, er = 1 and the sample
  // is 0.5.
  const double a = 3.0 * f.w_left + offset;
  const double b = a + f.tlen;
  for (std::size_t i = 0; i < n; ++i) {
    // The time is formed from the index for each sample instead of by adding dt repeatedly. A
    // running sum would gather rounding errors and the comparison allows none.
    const double t = static_cast<double>(i) * dt;
    // A zero-width edge is hard: a sample exactly on it (0 * inf) gets erf(0).
    const double yr = (b - t) * f.erf_scale_right;
    const double yl = (a - t) * f.erf_scale_left;
    const double er = std::isnan(yr) ? 0.0 : std::erf(yr);
    const double el = std::isnan(yl) ? 0.0 : std::erf(yl);
    // The difference and the halving stay in double, so there is just one rounding to float.
    // Rounding each erf term first could change the last bit.
    out[i] = static_cast<float>((er - el) * 0.5);
  }
  return out;
}

TEST(ErfLimits, AreTheFirstArgumentsWhereErfIsExactlyOne) {
  const ErfLimits& lim = erf_limits();
  EXPECT_EQ(std::erf(lim.upper), 1.0);
  // Stepping one double towards zero must already leave the saturated value, which proves the
  // limit is the tightest one. A larger limit would still give correct samples, but a smaller one
  // would replace an erf that is not yet 1.
  EXPECT_NE(std::erf(std::nextafter(lim.upper, 0.0)), 1.0);
  EXPECT_EQ(std::erf(lim.lower), -1.0);
  EXPECT_NE(std::erf(std::nextafter(lim.lower, 0.0)), -1.0);
  // Many points beyond the limits.
  for (int k = 0; k < 100000; ++k) {
    // Covers about 10 units past the limit in steps of 1e-4. Skipping erf beyond the limit is
    // valid only if the library's result never drops back from exactly 1. The negated argument
    // checks the lower side with the same points.
    const double x = lim.upper + k * 1e-4;
    ASSERT_EQ(std::erf(x), 1.0) << x;
    ASSERT_EQ(std::erf(-x), -1.0) << x;
  }
}

// One pulse geometry with the grid it is sampled on. The sample count is derived from the shape's
// span and then shifted by extra, so a case can end inside an edge, run past the end or have no
// samples.
struct FlattopCase {
  std::string name;
  double tlen, w_left, w_right;
  double offset;  // sub-grid offset
  double dt;      // grid interval
  long extra;     // samples added to (or, negative, cut from) the shape's own count
};

// Google Test appends this to the test's name, so names must be unique within a suite and use only
// letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<FlattopCase>& info) { return info.param.name; }

class FlattopSamples : public ::testing::TestWithParam<FlattopCase> {};

TEST_P(FlattopSamples, EqualTheFormulaEvaluatedAtEverySample) {
  const FlattopCase& c = GetParam();
  const Flattop f(60.0, c.tlen, c.w_left, c.w_right, 0.8f);
  const double span = f.end_time - f.start_time;
  // For a span of 4120 and dt 0.5 this is 8240 + 2 = 8242 samples, so an extra of -8241 leaves one
  // sample and -8242 leaves none. A span that is not finite cannot be converted to long, so 64
  // samples are used instead.
  long count = std::isfinite(span) ? static_cast<long>(std::floor(span / c.dt + 0.5)) + 2 + c.extra : 64;
  // The clamp has to come before the conversion to size_t, where a negative count would wrap to an
  // enormous size.
  if (count < 0) count = 0;
  const auto n = static_cast<std::size_t>(count);
  const auto want = flattop_reference(f, c.offset, n, c.dt);
  EXPECT_TRUE(equal_samples(*f.real_model(c.offset, n, c.dt), want));
  // The complex model must hold the same floats as real parts, with imaginary parts of exactly
  // +0.0; a -0.0 there would fail the comparison.
  std::vector<c64> as_complex;
  for (float v : want) as_complex.emplace_back(v, 0.0f);
  EXPECT_TRUE(equal_samples(*f.complex_model(c.offset, n, c.dt), as_complex));
}

// The zero-width cases differ in where the grid falls. With offset 0, samples 0 and 80 lie exactly
// on the edges at 0 and 40, where 0 * inf is NaN and the sample becomes 0.5. With offset 0.25 and
// dt 0.5 no sample meets an edge, so every one is 0 or 1.
INSTANTIATE_TEST_SUITE_P(Cases, FlattopSamples,
                         ::testing::Values(FlattopCase{"readout", 4000, 20, 20, 0, 0.5, 0},
                                           FlattopCase{"offsets", 4000, 20, 20, 0.12345, 0.5, 0},
                                           FlattopCase{"offset_near_grid", 333.3, 7, 3, 0.49999, 0.5, 0},
                                           FlattopCase{"uneven_edges", 100, 1, 35, 0.25, 0.5, 0},
                                           FlattopCase{"fine_grid", 50, 2, 2, 0.003, 0.01, 0},
                                           FlattopCase{"coarse_grid", 500, 3, 3, 0.7, 7.0, 0},
                                           FlattopCase{"odd_grid", 77.7, 3.3, 4.4, 0.1, 1.0 / 3, 0},
                                           FlattopCase{"short_top", 0.5, 5, 5, 0.2, 0.5, 0},
                                           FlattopCase{"zero_length", 0, 5, 5, 0.1, 0.5, 0},
                                           FlattopCase{"edges_wider_than_top", 10, 40, 60, 0.3, 0.5, 0},
                                           FlattopCase{"very_wide_edges", 1, 2e4, 3e4, 0.3, 0.5, 0},
                                           FlattopCase{"narrow_edges", 40, 1e-5, 1e-5, 0.1, 0.5, 0},
                                           FlattopCase{"zero_width_left", 40, 0, 2, 0.0, 0.5, 0},
                                           FlattopCase{"zero_widths_on_grid", 40, 0, 0, 0.0, 0.5, 0},
                                           FlattopCase{"zero_widths_off_grid", 40, 0, 0, 0.25, 0.5, 0},
                                           FlattopCase{"long", 2e6, 20, 20, 0.4, 0.5, 0},
                                           // Windows cutting the sample vector inside an edge, before the
                                           // top, or extending it past the end.
                                           FlattopCase{"cut_in_right_edge", 4000, 20, 20, 0.1, 0.5, -100},
                                           FlattopCase{"cut_in_left_edge", 4000, 20, 20, 0.1, 0.5, -8150},
                                           FlattopCase{"single_sample", 4000, 20, 20, 0.1, 0.5, -8241},
                                           FlattopCase{"no_samples", 4000, 20, 20, 0.1, 0.5, -8242},
                                           FlattopCase{"extended", 100, 2, 2, 0.1, 0.5, 5000}),
                         case_name);

// The sample formula of a RippleRect, evaluated for every sample: both erf
// terms and every ripple's pair of complex error functions.
std::complex<double> damped(double x, double p) {
  // Uses the symmetry erf(-conj(z)) = -conj(erf(z)) to move to x >= 0. The Faddeeva function is
  // then evaluated in the upper half plane, where it stays bounded; below the real axis it can
  // grow without limit.
  if (x < 0) return -std::conj(damped(-x, p));
  // This is exp(-p^2) * erf(x + ip), rewritten with erf(z) = 1 - exp(-z^2) * w(iz). The factor
  // exp(p^2) inside exp(-z^2) cancels on paper, so nothing overflows however large p is.
  return std::exp(-(p * p)) - std::exp(std::complex<double>(-(x * x), -2.0 * x * p)) * faddeeva({-p, x});
}

// Evaluates the erf difference first and then adds the ripples in order of j. Since results are
// compared bit for bit, the grouping and the order of the additions are part of the expected
// value.
[[gnu::noinline]] std::vector<float> ripple_reference(const RippleRect& e, double offset, std::size_t n,
                                                      double dt) {
  std::vector<float> out(n);
  // A zero length gives all zeros, and returning here also keeps the divisions by tlen below from
  // dividing by zero.
  if (e.tlen == 0) return out;
  const double r[4] = {e.ripple0, e.ripple1, e.ripple2, e.ripple3};
  // The small addend keeps s above zero when w is 0, so h and l stay finite and a sample exactly
  // on an edge gives 0 instead of 0 / 0.
  const double s = (e.w + 1e-10) * 0.5 / 0.8325546111576977;
  const double a = 3.0 * e.w + offset;
  const double b = e.tlen + a;
  const double c = (a + b) * 0.5;
  // The odd ripples are cosines that peak at the centre c, so their amplitudes are taken off the
  // constant part. When s is small against tlen the centre then stays close to 1. For r1 = -0.03
  // and r3 = 0.01, dc is 0.51.
  const double dc = (1.0 - e.ripple1 - e.ripple3) * 0.5;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt;
    const double h = (t - a) / s;
    const double l = (t - b) / s;
    double acc = (std::erf(h) - std::erf(l)) * dc;
    for (int j = 0; j < 4; ++j) {
      if (r[j] == 0) continue;
      // The shift pairs the ripples: j = 0 and 1 use pi, j = 2 and 3 use 2 pi. Across the length
      // the phase thus runs through half a turn for the first pair and a full turn for the second.
      const double omega = 3.141592653589793 * std::pow(2.0, j >> 1);
      const double p = (s * omega * 0.5) / e.tlen;
      // The complex erf can grow like exp(p^2), which overflows a double near p^2 = 709, so large
      // p takes the damped form, with exp(-p^2) already inside. The wide_kernel case uses both: w
      // = 200 and tlen = 10 give p^2 of about 356 for the first pair and 1424 for the second.
      const bool direct = p * p <= 500.0;
      const double weight = direct ? (0.5 * r[j]) * std::exp(-(p * p)) : 0.5 * r[j];
      const std::complex<double> D = direct ? cerf({h, p}) - cerf({l, p}) : damped(h, p) - damped(l, p);
      const std::complex<double> P = std::exp(std::complex<double>(0.0, omega * (t - c) / e.tlen)) * D;
      // Even ripples take the imaginary part, a sine about the centre c, and odd ones the real
      // part, a cosine. Both come from the same complex product.
      const double term = ((j & 1) == 0 ? P.imag() : P.real()) * weight;
      // A term that is infinite or NaN is left out, so one ripple cannot spoil the whole sample.
      if (std::isfinite(term)) acc = term + acc;
    }
    out[i] = static_cast<float>(acc);
  }
  return out;
}

struct RippleCase {
  std::string name;
  double tlen, w, r0, r1, r2, r3;
  double offset, dt;
};

std::string ripple_name(const ::testing::TestParamInfo<RippleCase>& info) { return info.param.name; }

class RippleRectSamples : public ::testing::TestWithParam<RippleCase> {};

TEST_P(RippleRectSamples, EqualTheFormulaEvaluatedAtEverySample) {
  const RippleCase& c = GetParam();
  const RippleRect e(20.0, c.tlen, 1.0f, c.w, c.r0, c.r1, c.r2, c.r3);
  const double span = e.end_time - e.start_time;
  // There is no clamp or finiteness check here as there is for the Flattop cases, so a new case
  // needs a finite, non-negative span.
  const auto n = static_cast<std::size_t>(std::floor(span / c.dt + 0.5)) + 2;
  const auto want = ripple_reference(e, c.offset, n, c.dt);
  EXPECT_TRUE(equal_samples(*e.real_model(c.offset, n, c.dt), want));
  std::vector<c64> as_complex;
  for (float v : want) as_complex.emplace_back(v, 0.0f);
  EXPECT_TRUE(equal_samples(*e.complex_model(c.offset, n, c.dt), as_complex));
}

// The cases without ripples leave only the erf difference, on, off and coarser than the grid. The
// others add ripples on both sides of the p^2 threshold, and the zero length must give zeros even
// with a ripple set.
INSTANTIATE_TEST_SUITE_P(Cases, RippleRectSamples,
                         ::testing::Values(RippleCase{"no_ripple", 2000, 10, 0, 0, 0, 0, 0.0, 0.5},
                                           RippleCase{"no_ripple_off_grid", 777, 3, 0, 0, 0, 0, 0.123, 0.5},
                                           RippleCase{"no_ripple_coarse_grid", 60, 1, 0, 0, 0, 0, 0.3, 2.5},
                                           RippleCase{"ripples", 400, 8, 0.05, -0.03, 0.02, 0.01, 0.2, 0.5},
                                           RippleCase{"one_ripple", 400, 2, 0, 0.1, 0, 0, 0.0, 1.0},
                                           RippleCase{"wide_kernel", 10, 200, 0.1, 0.1, 0.1, 0.1, 0.4, 0.5},
                                           RippleCase{"zero_width", 50, 0, 0, 0, 0, 0, 0.25, 0.5},
                                           RippleCase{"zero_length", 0, 3, 0.1, 0, 0, 0, 0.1, 0.5},
                                           RippleCase{"kernel_far_wider_than_length", 1e-3, 1e3, 0.1, 0.2,
                                                      0.3, 0.4, 0.0, 0.5}),
                         ripple_name);

// A table of cos and sin evaluated for every element.
[[gnu::noinline]] std::vector<c64> phasor_reference(std::size_t n, double r, double w) {
  std::vector<c64> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The grouping matters: (k * r) * w and k * (r * w) can round to different doubles, and for
    // large k that difference can reach the float result.
    const double theta = (static_cast<double>(k) * r) * w;
    out[k] = c64(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
  }
  return out;
}

struct PhasorCase {
  std::string name;
  std::size_t n;
  double r, df;
};

std::string phasor_name(const ::testing::TestParamInfo<PhasorCase>& info) { return info.param.name; }

class PhasorTable : public ::testing::TestWithParam<PhasorCase> {};

TEST_P(PhasorTable, EqualsRoundedLibmValues) {
  const PhasorCase& c = GetParam();
  // A df of 0 makes w equal to -0.0, so every angle is -0.0 and its sine is -0.0 too. The
  // comparison sees that sign, so a table filled with plain (1, 0) would fail.
  const double w = -6.283185307179586 * c.df;
  std::vector<c64> got(c.n);
  fill_phasors(got.data(), c.n, c.r, w);
  EXPECT_TRUE(equal_samples(got, phasor_reference(c.n, c.r, w)));
}

// With r = 0.5, a df of 0.5 advances a quarter turn per element and 123.456 about 62 turns. An
// infinite or NaN df makes every element NaN, the first included because 0 * inf is NaN, and any
// NaN is accepted there.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhasorTable,
    ::testing::Values(PhasorCase{"readout_tone", 8242, 0.5, 0.025},
                      PhasorCase{"negative_df", 8242, 0.5, -0.025}, PhasorCase{"zero_df", 1000, 0.5, 0.0},
                      PhasorCase{"tiny_df", 20000, 0.5, 1e-9}, PhasorCase{"small_df", 20000, 0.5, 3.7e-5},
                      // Close to a quarter turn per sample, and far beyond.
                      PhasorCase{"quarter_turns", 5000, 0.5, 0.5},
                      PhasorCase{"many_turns", 5000, 0.5, 123.456}, PhasorCase{"huge_df", 3000, 0.5, 1e9},
                      PhasorCase{"odd_grid", 10000, 1.0 / 3, 0.0137},
                      PhasorCase{"fine_grid", 10000, 1e-5, 0.3},
                      // Arguments that leave the reduced range part way through.
                      PhasorCase{"long_table", 3000000, 0.5, 0.21}, PhasorCase{"one_element", 1, 0.5, 0.1},
                      PhasorCase{"empty", 0, 0.5, 0.1}, PhasorCase{"nan_df", 10, 0.5, std::nan("")},
                      PhasorCase{"infinite_df", 10, 0.5, INF}),
    phasor_name);

// Random frequencies and grids: millions of elements in all, every quadrant
// and the neighbourhood of every float boundary the approximation meets.
TEST(PhasorTable, EqualsRoundedLibmValuesForRandomParameters) {
  // A small generator with a fixed seed, relying on unsigned wraparound. The shift keeps the upper
  // 53 bits, which a double holds exactly, and the scaling brings them into [0, 1), with 1
  // excluded.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  for (int trial = 0; trial < 200; ++trial) {
    // Exponents are drawn uniformly so that every scale gets its share: r runs from 1e-3 to 1, and
    // df reaches from below 1e-6 up to 5 in size, with either sign.
    const double r = std::pow(10.0, -3 + 3 * uniform());
    const double df = (uniform() - 0.5) * std::pow(10.0, -6 + 7 * uniform());
    const double w = -6.283185307179586 * df;
    const std::size_t n = 1 + static_cast<std::size_t>(uniform() * 20000);
    std::vector<c64> got(n);
    fill_phasors(got.data(), n, r, w);
    ASSERT_TRUE(equal_samples(got, phasor_reference(n, r, w))) << "r=" << r << " df=" << df << " n=" << n;
  }
}

// A frequency sweep (a chirp's table): random sweeps over every scale of
// frequency, length and grid, some ending within the table and some beyond
// it, and sweeps too short for their rate to be a number.
TEST(SweepPhasors, EqualRoundedLibmValues) {
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  // The fixed sweeps hold durations of 0, 1e-310 and 1e-300, where dividing a frequency change by
  // the duration gives NaN or overflows, and one of 1e9 that goes far beyond its table.
  std::vector<Sweep> sweeps{Sweep::of(2, 0.5, 0.0, 0.1, 0.1, 0.0), Sweep::of(2, 0.5, 3e-5, -0.2, 0.3, 1e-310),
                            Sweep::of(2, 0.5, 0.0, 1e13, -1e13, 1e-300),
                            Sweep::of(2, 1.0 / 3, 1e-5, 0.0, 0.0, 0.0),
                            Sweep::of(0, 0.1, 0.0, 0.05, 0.05, 1e9)};
  for (int trial = 0; trial < 300; ++trial) {
    const double r = std::pow(10.0, -3 + 3 * uniform());
    const double T = r * std::pow(10.0, -2 + 6 * uniform());
    const double f0 = (uniform() - 0.5) * std::pow(10.0, -4 + 6 * uniform());
    // Every seventh trial, starting with the first, keeps the frequency constant, a case that
    // random draws would practically never hit.
    const double f1 = trial % 7 == 0 ? f0 : (uniform() - 0.5) * std::pow(10.0, -4 + 6 * uniform());
    sweeps.push_back(Sweep::of(2, r, uniform() * r, f0, f1, T));
  }
  for (const Sweep& s : sweeps) {
    // The table runs a fifth past the sweep's end, plus five elements so that a duration of 0 is
    // still tested. The cap matters for T = 1e9 and r = 0.1, which would otherwise ask for 1.2e10
    // elements.
    const std::size_t n = std::min<std::size_t>(100000, static_cast<std::size_t>(s.T / s.r * 1.2) + 5);
    std::vector<c64> got(n), want(n);
    fill_sweep_phasors(got.data(), n, s);
    for (std::size_t k = 0; k < n; ++k) {
      const double theta = sweep_angle(s, static_cast<double>(k));
      // Checked before comparing because equal_samples accepts NaN against NaN: an angle that is
      // not finite would otherwise pass unnoticed on both sides.
      ASSERT_TRUE(std::isfinite(theta)) << "T=" << s.T << " k=" << k;
      want[k] = c64(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
    }
    ASSERT_TRUE(equal_samples(got, want)) << "r=" << s.r << " f0=" << s.f0 << " df=" << s.df << " T=" << s.T;
  }
}

// An evaluation with one factor (a mixed shape decoded alone) multiplies in
// one pass; with infinities and NaNs it must still give the standard complex
// products, base * scale first, then times the factor.
TEST(EvalSamples, OneFactorGivesTheStandardProducts) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.0f, -0.0f, 1.5f, -2.25f, 3e38f, -3e38f, inf, -inf, nan, 1e-30f};
  const std::size_t n = 3000;
  std::vector<c64> base(n), factor(n);
  std::uint64_t state = 12345;
  auto pick = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The index comes from the upper bits of the state, since the low bits of such a generator
    // repeat after short periods.
    return specials[(state >> 33) % 10];
  };
  for (std::size_t i = 0; i < n; ++i) {
    // Ordinary values in most blocks, special ones in a few.
    const bool special = (i / 512) % 3 == 1;
    base[i] = special ? c64(pick(), pick()) : c64(0.5f + i * 1e-3f, -0.25f);
    factor[i] = special ? c64(pick(), pick()) : std::polar(1.0f, i * 0.01f);
  }
  // The last scale makes ordinary values overflow too: at i = 1500 the base is 2.0, and 2.0 * 3e38
  // exceeds the float range. Infinities therefore also arise inside blocks whose inputs are all
  // finite.
  for (const c64 scale : {c64(0.8f, 0.3f), c64(inf, 0.0f), c64(nan, 1.0f), c64(3e38f, -3e38f)}) {
    std::vector<c64> got(n);
    const c64* factors[] = {factor.data()};
    eval_samples(got.data(), base.data(), n, scale, factors, 1);
    std::vector<c64> want(n);
    for (std::size_t i = 0; i < n; ++i) want[i] = (base[i] * scale) * factor[i];
    EXPECT_TRUE(equal_samples(got, want)) << scale;
  }
}

// Numbers placed `shift` numbers past a 64-byte boundary: the complex loops
// align their stores, so each shift gives them another first vector.
class Placed {
 public:
  Placed(const std::vector<c64>& values, std::size_t shift) : store_(values.size() + 16), n_(values.size()) {
    void* p = store_.data();
    std::size_t room = store_.size() * sizeof(c64);
    data_ = static_cast<c64*>(std::align(64, (n_ + 8) * sizeof(c64), p, room)) + shift;
    std::copy(values.begin(), values.end(), data_);
  }
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;
  c64* data() { return data_; }
  std::vector<c64> values() const { return std::vector<c64>(data_, data_ + n_); }

 private:
  std::vector<c64> store_;
  std::size_t n_;
  c64* data_;
};

// The complex loops work a vector at a time (four or eight numbers) and
// finish with a vector reaching back or one by one: every count around
// those widths and the blocks, every start of the output and the inputs
// relative to a cache line, every `added` boundary, signed zeros (whose sums
// are where a reordered formula would show) and products that round must
// give the standard products and sums.
struct KernelCase {
  std::size_t n, added, factors;
  std::size_t out_shift = 0, in_shift = 0;
};

class ComplexKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(ComplexKernels, GiveTheStandardProductsAndSums) {
  const auto [n, added, factor_count, out_shift, in_shift] = GetParam();
  // Some whose products round, where a fused multiply-add would show.
  const float values[] = {0.0f, -0.0f,  1.5f, -2.25f,      0.75f,     -1e-3f,
                          3.0f, 1e-30f, 0.1f, -0.7071068f, 1.3333334f};
  std::uint64_t state = n * 7919 + added * 31 + factor_count;
  auto pick = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return values[(state >> 33) % 11];
  };
  std::vector<c64> base(n), prior(n);
  std::vector<std::vector<c64>> tables(2, std::vector<c64>(n));
  for (std::size_t i = 0; i < n; ++i) {
    base[i] = c64(pick(), pick());
    prior[i] = c64(pick(), pick());
    for (auto& t : tables) t[i] = c64(pick(), pick());
  }
  Placed placed_base(base, in_shift), table0(tables[0], in_shift), table1(tables[1], (in_shift + 5) % 8);
  const c64* factors[] = {table0.data(), table1.data()};
  for (const c64 scale : {c64(0.8f, 0.3f), c64(-0.0f, -1.0f), c64(1.0f, 0.0f), c64(-2.5f, -0.0f)}) {
    std::vector<c64> value(n);
    for (std::size_t i = 0; i < n; ++i) {
      c64 v = base[i] * scale;
      for (std::size_t k = 0; k < factor_count; ++k) v = v * tables[k][i];
      value[i] = v;
    }
    std::vector<c64> written(n);
    for (std::size_t i = 0; i < n; ++i) written[i] = value[i] + (i < added ? prior[i] : c64(0.0f, 0.0f));

    Placed evaluated(std::vector<c64>(n), out_shift);
    eval_samples(evaluated.data(), placed_base.data(), n, scale, factors, factor_count);
    EXPECT_TRUE(equal_samples(evaluated.values(), value)) << "eval " << scale;

    Placed accumulated(prior, out_shift);
    write_samples(accumulated.data(), placed_base.data(), n, added, scale, factors, factor_count);
    EXPECT_TRUE(equal_samples(accumulated.values(), written)) << "write " << scale;

    if (factor_count < 2) {
      Placed fused(prior, out_shift);
      if (factor_count == 0) {
        write_finite_scaled(fused.data(), placed_base.data(), n, added, scale);
      } else {
        write_finite_scaled(fused.data(), placed_base.data(), n, added, scale, factors[0]);
      }
      EXPECT_TRUE(equal_samples(fused.values(), written)) << "fused " << scale;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ComplexKernels,
    ::testing::Values(KernelCase{1, 0, 1}, KernelCase{1, 1, 0}, KernelCase{3, 2, 1}, KernelCase{4, 4, 2},
                      KernelCase{5, 1, 1}, KernelCase{7, 6, 0}, KernelCase{8, 3, 2}, KernelCase{13, 0, 1},
                      KernelCase{513, 257, 1}, KernelCase{1029, 1029, 2}, KernelCase{1030, 515, 0},
                      // Around one and two vectors of eight numbers, from every start.
                      KernelCase{7, 3, 1, 1, 0}, KernelCase{8, 8, 0, 2, 5}, KernelCase{8, 0, 1, 3, 3},
                      KernelCase{9, 4, 2, 7, 7}, KernelCase{15, 15, 1, 3, 3}, KernelCase{16, 0, 1},
                      KernelCase{16, 9, 1, 5, 1}, KernelCase{16, 16, 2, 6, 6}, KernelCase{17, 16, 0, 6, 2},
                      KernelCase{17, 2, 2, 1, 1}, KernelCase{23, 7, 1, 4, 4}, KernelCase{24, 12, 0, 2, 2},
                      KernelCase{31, 13, 1, 4, 0}, KernelCase{32, 32, 2, 0, 6}, KernelCase{32, 17, 1, 7, 3},
                      KernelCase{33, 1, 0, 2, 2}, KernelCase{33, 30, 1, 3, 7}, KernelCase{40, 20, 1, 5, 5},
                      // A first block longer by the numbers before the output is aligned.
                      KernelCase{517, 200, 1, 3, 3}, KernelCase{519, 519, 0, 1, 1},
                      KernelCase{520, 8, 1, 1, 0}, KernelCase{1100, 700, 1, 3, 0},
                      KernelCase{1100, 1100, 0, 5, 5}, KernelCase{1101, 3, 2, 2, 4}),
    [](const auto& info) {
      const KernelCase& c = info.param;
      return "n" + std::to_string(c.n) + "_added" + std::to_string(c.added) + "_factors" +
             std::to_string(c.factors) + "_out" + std::to_string(c.out_shift) + "_in" +
             std::to_string(c.in_shift);
    });

// A NaN or an infinity in the base, a factor or the scale, at each place the
// vector loops treat on its own (the first vector, the first aligned one,
// the last, the numbers past the last whole vector, a later block): every
// sample is still the standard product, those where the plain formula gives
// two NaN parts included, and blocks without the special value are not
// disturbed.
struct SpecialCase {
  std::size_t n, shift;
};

class SpecialOperands : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialOperands, GiveTheStandardProducts) {
  const auto [n, shift] = GetParam();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const c64 specials[] = {{inf, 0.0f}, {0.0f, -inf}, {inf, inf},    {-inf, nan},
                          {nan, 0.0f}, {nan, nan},   {3e38f, 3e38f}};
  std::vector<std::vector<c64>> operands(3, std::vector<c64>(n));  // base and two factors
  for (std::size_t i = 0; i < n; ++i) {
    operands[0][i] = c64(0.5f + i * 1e-3f, -0.25f);
    operands[1][i] = std::polar(1.0f, i * 0.01f);
    operands[2][i] = std::polar(1.0f, i * -0.03f);
  }
  std::vector<c64> prior(n);
  for (std::size_t i = 0; i < n; ++i) prior[i] = c64(-0.125f * i, 1.0f);
  const std::size_t added = n / 2;

  // Every product, each compared with the standard one.
  auto check = [&](c64 scale, const std::string& what) {
    Placed base(operands[0], (shift + 3) % 8), f0(operands[1], shift), f1(operands[2], (shift + 6) % 8);
    const c64* factors[] = {f0.data(), f1.data()};
    for (std::size_t count = 0; count <= 2; ++count) {
      std::vector<c64> value(n), written(n);
      for (std::size_t i = 0; i < n; ++i) {
        c64 v = operands[0][i] * scale;
        for (std::size_t k = 0; k < count; ++k) v = v * operands[k + 1][i];
        value[i] = v;
        written[i] = v + (i < added ? prior[i] : c64(0.0f, 0.0f));
      }
      Placed evaluated(std::vector<c64>(n), shift);
      eval_samples(evaluated.data(), base.data(), n, scale, factors, count);
      ASSERT_TRUE(equal_samples(evaluated.values(), value)) << "eval, factors " << count << ", " << what;
      Placed accumulated(prior, shift);
      write_samples(accumulated.data(), base.data(), n, added, scale, factors, count);
      ASSERT_TRUE(equal_samples(accumulated.values(), written)) << "write, factors " << count << ", " << what;
    }
  };

  for (const std::size_t at :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, n / 2, n - 9, n - 8, n - 2, n - 1}) {
    if (at >= n) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      for (const c64 special : specials) {
        const c64 kept = operands[k][at];
        operands[k][at] = special;
        check(c64(0.8f, 0.3f), "operand " + std::to_string(k) + " at " + std::to_string(at));
        operands[k][at] = kept;
      }
    }
  }
  for (const c64 scale : {c64(inf, 0.0f), c64(nan, 1.0f), c64(inf, -inf), c64(0.0f, inf)}) {
    std::ostringstream what;
    what << "scale " << scale;
    check(scale, what.str());
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, SpecialOperands,
                         ::testing::Values(SpecialCase{5, 0}, SpecialCase{8, 3}, SpecialCase{13, 1},
                                           SpecialCase{16, 0}, SpecialCase{40, 5}, SpecialCase{41, 2},
                                           SpecialCase{600, 0}, SpecialCase{1030, 7}),
                         [](const auto& info) {
                           return "n" + std::to_string(info.param.n) + "_shift" +
                                  std::to_string(info.param.shift);
                         });

}  // namespace
}  // namespace divu
