// Flattop edges come from a vectorised erf whose error bound decides most
// samples' floats and leaves the rest to std::erf. Every sample must be the
// very float of the per-sample formula with std::erf: over many random
// Flattops on the grids the shapes meet, and over exact arguments that step
// through every interval boundary of the approximation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shapes/erf_edges.hpp"
#include "shapes/flattop.hpp"

namespace divu {
namespace {

// The sample formula, written out here: erf of each scaled distance to an
// edge (0 for a NaN one, a sample on a hard edge), half their difference.
double edge(double y) { return std::isnan(y) ? 0.0 : std::erf(y); }
float formula(double right_erf, double left_erf) { return static_cast<float>((right_erf - left_erf) * 0.5); }

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A Flattop's samples by the formula, the arguments formed as the model
// forms them from the sub-grid offset and the grid. Counts the arguments
// where erf is not +-1 (those the approximation sees).
std::vector<float> flattop_formula(const Flattop& f, double offset, std::size_t n, double dt, long& varying) {
  const double a = 3.0 * f.w_left + offset;
  const double b = a + f.tlen;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt;
    const double r = edge((b - t) * f.erf_scale_right), l = edge((a - t) * f.erf_scale_left);
    varying += (std::fabs(r) != 1) + (std::fabs(l) != 1);
    out[i] = formula(r, l);
  }
  return out;
}

template <class Vec>
::testing::AssertionResult same_floats(const Vec& got, const std::vector<float>& want,
                                       const std::string& what) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << what << ": sizes differ";
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::complex<float> g(got[i]);
    if (bits(g.real()) != bits(want[i]) || bits(g.imag()) != bits(0.0f)) {
      return ::testing::AssertionFailure()
             << what << ": sample " << i << " is " << g << ", the formula gives " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- random Flattops ---------------------------------------------------------

struct Regime {
  std::string name;
  double dt;
  double w_min, w_max;        // FWHM of each edge, log-uniform
  double tlen_min, tlen_max;  // uniform
  int shapes;
};

std::string regime_name(const ::testing::TestParamInfo<Regime>& info) { return info.param.name; }

class RandomFlattops : public ::testing::TestWithParam<Regime> {};

// Widths and lengths are multiples of the time quantum, as the fields take
// them; the sub-grid offset is any fraction of the grid; up to 15 samples
// past the shape's own count reach into the far edge's run.
TEST_P(RandomFlattops, EdgesEqualTheFormulaBitForBit) {
  const Regime& g = GetParam();
  std::mt19937_64 rng(std::hash<std::string>{}(g.name));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto quantised = [](double v) { return std::round(v * 1e5) / 1e5; };
  auto width = [&] { return quantised(g.w_min * std::pow(g.w_max / g.w_min, unit(rng))); };
  long varying = 0;
  for (int s = 0; s < g.shapes; ++s) {
    const double w_left = width(), w_right = width();
    const double tlen = quantised(g.tlen_min + (g.tlen_max - g.tlen_min) * unit(rng));
    const Flattop f(50.0, tlen, w_left, w_right, 1.0f);
    const double offset = unit(rng) * g.dt;
    const double span = (3 * w_left + tlen) + 3 * w_right;
    const auto n = static_cast<std::size_t>(std::floor(span / g.dt + 0.5)) + 2 + s % 16;
    const std::vector<float> want = flattop_formula(f, offset, n, g.dt, varying);
    const std::string what = g.name + " shape " + std::to_string(s) + " (tlen " + std::to_string(tlen) +
                             ", widths " + std::to_string(w_left) + ", " + std::to_string(w_right) + ")";
    ASSERT_TRUE(same_floats(*f.real_model(offset, n, g.dt), want, what));
    // The complex samples take another path to memory: every fourth shape.
    if (s % 4 == 0) {
      ASSERT_TRUE(same_floats(*f.complex_model(offset, n, g.dt), want, what + ", complex"));
    }
  }
  RecordProperty("varying_arguments", std::to_string(varying));
}

// Regimes per grid: edges of a few samples (steep: a chunk of eight spans
// several polynomials), of tens to hundreds (the usual ones), of thousands
// (wide), unequal edges, and tops shorter than the edges, where both terms
// vary at once. Each sees one to three million arguments where erf is not
// +-1, the steep ones a few hundred thousand; the shape counts scale with
// the grid.
std::vector<Regime> regimes() {
  const std::pair<std::string, double> grids[] = {
      {"grid_0_5", 0.5}, {"grid_0_1", 0.1}, {"grid_third", 1.0 / 3}, {"grid_0_123456", 0.123456}};
  std::vector<Regime> out;
  for (const auto& [name, dt] : grids) {
    const int scale = static_cast<int>(std::lround(0.5 / dt));
    out.push_back({name + "_steep", dt, 1e-3, 4.0, 0.0, 20.0, 12000});
    out.push_back({name + "_usual", dt, 4.0, 60.0, 0.0, 100.0, 3000 / scale});
    out.push_back({name + "_wide", dt, 60.0, 600.0, 0.0, 100.0, 400 / scale});
    out.push_back({name + "_unequal", dt, 0.5, 200.0, 0.0, 100.0, 3000 / scale});
    out.push_back({name + "_overlapping", dt, 2.0, 80.0, 0.0, 30.0, 3000 / scale});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Regimes, RandomFlattops, ::testing::ValuesIn(regimes()), regime_name);

// ---- exact arguments ---------------------------------------------------------

// Arguments 6.5 - i / 256 are exact doubles: they step through 0, every
// boundary of the polynomials' intervals (multiples of 1/16), the run of
// float ones from 3.84375 on and the end of the approximation's reach at
// 4.1875, on either side of zero.
struct ExactCase {
  std::string name;
  bool right_known, left_known;
  double right_value, left_value;
  double left_shift;  // the left argument runs this far below the right one
  double scale;
  std::size_t stride;
};

std::string exact_name(const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; }

class ExactArguments : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactArguments, EqualTheFormulaBitForBit) {
  const ExactCase& c = GetParam();
  constexpr double STEP = 1.0 / 256;
  const ErfTerm right{6.5, STEP, c.scale, c.right_known, c.right_value};
  const ErfTerm left{6.5 - c.left_shift, STEP, c.scale, c.left_known, c.left_value};
  // Ranges that start and end anywhere: the chunks and blocks fall
  // differently on the arguments.
  for (const std::size_t lo : {std::size_t{0}, std::size_t{5}, std::size_t{700}}) {
    const std::size_t hi = 3330 - lo / 2;
    std::vector<float> got(c.stride * (hi - lo), -7.0f);
    erf_edge_samples(got.data(), c.stride, lo, hi, right, left);
    for (std::size_t i = lo; i < hi; ++i) {
      // A known term is taken as its value.
      const double r = c.right_known ? c.right_value : edge(right.arg(i));
      const double l = c.left_known ? c.left_value : edge(left.arg(i));
      ASSERT_EQ(bits(got[c.stride * (i - lo)]), bits(formula(r, l)))
          << "sample " << i << " (arguments " << right.arg(i) << ", " << left.arg(i) << ")";
      for (std::size_t k = 1; k < c.stride; ++k) ASSERT_EQ(got[c.stride * (i - lo) + k], -7.0f) << i;
    }
  }
}

const double INF = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Cases, ExactArguments,
                         ::testing::Values(
                             // One term varies, the other is in a run of +1 or -1.
                             ExactCase{"right_varies_left_minus_one", false, true, 0, -1.0, 0, 1.0, 1},
                             ExactCase{"right_varies_left_plus_one", false, true, 0, 1.0, 0, 1.0, 1},
                             ExactCase{"left_varies_right_plus_one", true, false, 1.0, 0, 0, 1.0, 1},
                             ExactCase{"left_varies_right_minus_one", true, false, -1.0, 0, 0, 1.0, 1},
                             // Every other float written: the real parts of complex samples.
                             ExactCase{"left_varies_strided", true, false, 1.0, 0, 0, 1.0, 2},
                             // Both vary: apart, close (a short top) and equal (the samples are
                             // zeros, whose sign the formula decides).
                             ExactCase{"both_vary_apart", false, false, 0, 0, 3.0, 1.0, 1},
                             ExactCase{"both_vary_close", false, false, 0, 0, 1.0 / 64, 1.0, 1},
                             ExactCase{"both_vary_equal", false, false, 0, 0, 0.0, 1.0, 1},
                             // A hard edge: infinite arguments, and NaN exactly on it.
                             ExactCase{"hard_edge", false, true, 0, -1.0, 0, INF, 1}),
                         exact_name);

}  // namespace
}  // namespace divu
