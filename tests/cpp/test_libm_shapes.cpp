// Gaussian, GaussianSquare, GaussianDRAG, GaussianXPower and Sech samples
// come from a vectorised exp (and powers) whose error bound decides each
// float, and the library for the rest;
// CosineDRAG, CosineSquare and PowerSineCosine samples likewise from a
// vectorised cosine and sine. Every sample must be the very float of the per-sample formula with
// the library: over many random shapes on the grids the shapes meet, widths
// from far below a sample (where the formula underflows, and the DRAG
// derivative overflows) to thousands of samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "core/phasors.hpp"
#include "shapes/cosine_square.hpp"
#include "shapes/drag.hpp"
#include "shapes/gaussian.hpp"
#include "shapes/gaussian_square.hpp"
#include "shapes/gaussian_x_power.hpp"
#include "shapes/power_sine_cosine.hpp"
#include "shapes/sech.hpp"

namespace divu {
namespace {

using c64 = std::complex<float>;

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The formulas, written out here per sample, the arguments formed as the
// models form them from the sub-grid offset and the grid.
std::vector<c64> gaussian_formula(const Gaussian& g, double offset, std::size_t n, double dt) {
  const double c = 3.0 * g.w + offset;
  const double d = (g.sigma + g.sigma) * g.sigma;
  std::vector<c64> out(n);
  for (std::size_t i = 0; i < n && d != 0; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    out[i] = static_cast<float>(std::exp(-(x * x) / d));
  }
  return out;
}

std::vector<c64> x_power_formula(const GaussianXPower& g, double offset, std::size_t n, double dt) {
  const double c = 3.0 * g.w + offset;
  const double d = (g.sigma + g.sigma) * g.sigma;
  const double power = static_cast<double>(g.m);
  std::vector<c64> out(n);
  for (std::size_t i = 0; i < n && d != 0; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    double v = std::pow(x, power) * std::exp(-(x * x) / d);
    if (!std::isfinite(v)) {
      const double magnitude = std::exp(power * std::log(std::fabs(x)) - (x * x) / d);
      v = (x < 0 && (g.m & 1)) ? -magnitude : magnitude;
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

std::vector<c64> trig_power_formula(const PowerSineCosine& g, double offset, std::size_t n, double dt) {
  const double pk = PI * g.k;
  std::vector<c64> out(n);
  for (std::size_t i = 0; i < n && g.tlen != 0; ++i) {
    const double phi = ((static_cast<double>(i) * dt - offset) * pk) / g.tlen + g.phase;
    out[i] = std::isfinite(phi) ? static_cast<float>(std::pow(std::cos(phi), static_cast<double>(g.n)) *
                                                     std::pow(std::sin(phi), static_cast<double>(g.m)))
                                : 0.0f;
  }
  return out;
}

std::vector<c64> square_formula(const GaussianSquare& g, double offset, std::size_t n, double dt) {
  const double c = 3.0 * g.w + offset;
  const double d = (g.sigma + g.sigma) * g.sigma;
  std::vector<c64> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    const double y = x - g.tlen;
    if (x < 0) {
      if (d != 0) out[i] = static_cast<float>(std::exp(-(x * x) / d));
    } else if (y > 0) {
      if (d != 0) out[i] = static_cast<float>(std::exp(-(y * y) / d));
    } else {
      out[i] = 1.0f;
    }
  }
  return out;
}

std::vector<c64> cosine_square_formula(const CosineSquare& g, double offset, std::size_t n, double dt) {
  const double c = g.w + offset;
  const double k = PI / (2.0 * g.w);
  std::vector<c64> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    const double y = x - g.tlen;
    if (x < 0) {
      if (g.w != 0) out[i] = static_cast<float>(std::sin(k * (x + g.w)) * std::sin(k * (x + g.w)));
    } else if (y > 0) {
      if (g.w != 0) out[i] = static_cast<float>(std::cos(k * y) * std::cos(k * y));
    } else {
      out[i] = 1.0f;
    }
  }
  return out;
}

std::vector<c64> sech_formula(const Sech& g, double offset, std::size_t n, double dt) {
  const double c = 6.0 * g.w + offset;
  std::vector<c64> out(n);
  for (std::size_t i = 0; i < n && g.tau != 0; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    out[i] = static_cast<float>(1.0 / std::cosh(x / g.tau));
  }
  return out;
}

// The oscillation comes from the table path, checked on its own elsewhere.
std::vector<c64> oscillation(std::size_t n, double dt, double a) {
  std::vector<c64> table(n + 1);
  if (a == 0) {
    const double theta = a * 0.0;
    std::fill(table.begin(), table.end(),
              c64(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))));
  } else {
    fill_phasors(table.data(), n, dt, a);
  }
  return table;
}

std::vector<c64> drag_formula(const GaussianDRAG& g, double offset, std::size_t n, double dt) {
  const double c = 3.0 * g.w + offset;
  const double s2 = g.sigma * g.sigma;
  const std::vector<c64> table = oscillation(n, dt, -TWO_PI * g.df);
  std::vector<c64> out(n);
  for (std::size_t i = 0; i < n && s2 != 0; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    const double gv = std::exp((-(x * x) * 0.5) / s2);
    const double q = gv * (-(g.coef * x) / s2);
    out[i] = c64(static_cast<float>(gv), static_cast<float>(std::isnan(q) ? 0.0 : q)) * table[i];
  }
  return out;
}

std::vector<c64> cosine_drag_formula(const CosineDRAG& g, double offset, std::size_t n, double dt) {
  const double a = -TWO_PI * g.df;
  const double half = 0.5 * g.w;
  const double c = offset + 0.5 * g.w;
  const double b = (g.coef * PI) / g.w;
  std::vector<c64> out(n);
  if (g.w == 0) return out;
  const std::vector<c64> table = oscillation(n, dt, a);
  for (std::size_t i = 0; i < n; ++i) {
    const double h = static_cast<double>(i) * dt - c;
    const bool inside = (-half < h) && (h < half);
    const double phi = (h * TWO_PI) / g.w;
    const double re = (1 + std::cos(phi)) * 0.5;
    const double im = -(std::sin(phi) * b);
    const c64 z = c64(static_cast<float>(re), static_cast<float>(im)) * table[i];
    const c64 v = z * (inside ? c64(1.0f, 0.0f) : c64(0.0f, 0.0f));
    out[i] = std::isfinite(v.real()) && std::isfinite(v.imag()) ? v : c64(0.0f, 0.0f);
  }
  return out;
}

template <class Vec>
::testing::AssertionResult same_floats(const Vec& got, const std::vector<c64>& want,
                                       const std::string& what) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << what << ": sizes differ";
  for (std::size_t i = 0; i < got.size(); ++i) {
    const c64 g(got[i]);
    if (bits(g.real()) != bits(want[i].real()) || bits(g.imag()) != bits(want[i].imag())) {
      return ::testing::AssertionFailure()
             << what << ": sample " << i << " is " << g << ", the formula gives " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

enum class Kind {
  gaussian,
  x_power,
  trig_power,
  sech,
  square,
  cosine_square,
  drag,
  detuned_drag,
  cosine_drag,
  detuned_cosine_drag
};

struct Regime {
  std::string name;
  Kind kind;
  double dt;
  double w_min, w_max;  // FWHM, log-uniform
  int shapes;
};

std::string regime_name(const ::testing::TestParamInfo<Regime>& info) { return info.param.name; }
void PrintTo(const Regime& r, std::ostream* os) { *os << r.name; }

class LibmShapes : public ::testing::TestWithParam<Regime> {};

// Widths and times are multiples of the time quantum, as the fields take
// them; the sub-grid offset is any fraction of the grid; a few samples past
// the shape's own count reach beyond its support.
TEST_P(LibmShapes, SamplesEqualTheFormulaBitForBit) {
  const Regime& g = GetParam();
  std::mt19937_64 rng(std::hash<std::string>{}(g.name));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto quantised = [](double v) { return std::round(v * 1e5) / 1e5; };
  long samples = 0;
  for (int s = 0; s < g.shapes; ++s) {
    // Every 50th shape far narrower than a sample: its variance is nearly
    // subnormal, its exp underflows and its derivative overflows.
    // Every 10th shape whole-numbered and on the grid: a sample lies on its
    // centre, where the DRAG quadrature is an exact zero.
    double w = s % 50 == 7 ? 1e-155 : quantised(g.w_min * std::pow(g.w_max / g.w_min, unit(rng)));
    if (s % 10 == 3) w = std::max(1.0, std::round(w));
    const double t0 = quantised(3 * w + 10 * unit(rng));
    const double offset = s % 10 == 3 ? 0.0 : unit(rng) * g.dt;
    const std::string what = g.name + " shape " + std::to_string(s) + " (width " + std::to_string(w) + ")";
    auto count = [&](double span) {
      return static_cast<std::size_t>(std::floor(span / g.dt + 0.5)) + 1 + s % 16;
    };
    // A flat top now and then of zero length; a DRAG pulse's coef 0 (the
    // quadrature an exact zero throughout) and its detuning.
    const double tlen = quantised(s % 3 == 0 ? 0.0 : 50 * unit(rng));
    const double coef = s % 5 == 0 ? 0.0 : 4 * unit(rng) - 2;
    const bool detuned = g.kind == Kind::detuned_drag || g.kind == Kind::detuned_cosine_drag;
    const double df = detuned ? 0.2 * unit(rng) - 0.1 : 0.0;
    const std::string pulse = ", coef " + std::to_string(coef) + ", df " + std::to_string(df);
    // Real shapes are checked as real samples, and every fourth one as
    // complex samples too, which take another path to memory.
    auto check = [&](const auto& f, std::size_t n, const std::vector<c64>& want, const std::string& detail,
                     bool real) {
      samples += static_cast<long>(n);
      if (real) {
        ASSERT_TRUE(same_floats(*f.real_model(offset, n, g.dt), want, what + detail));
        if (s % 4 != 0) return;
      }
      ASSERT_TRUE(same_floats(*f.complex_model(offset, n, g.dt), want, what + detail + ", complex"));
    };
    // A quadrature that would overflow float32 is refused when built.
    const bool refused = w < 1e-100 && coef != 0;
    switch (g.kind) {
      case Kind::gaussian: {
        const Gaussian f(t0, w, 1.0f);
        const std::size_t n = count(6 * w);
        check(f, n, gaussian_formula(f, offset, n, g.dt), "", true);
        break;
      }
      case Kind::x_power: {
        // Powers the vectorised path takes, its last, and one beyond it.
        const int powers[] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 16, 31, 64, 65};
        const int m = powers[s % 13];
        // A high power of a wide pulse overflows float32 and is refused.
        std::unique_ptr<GaussianXPower> made;
        try {
          made = std::make_unique<GaussianXPower>(t0, w, 1.0f, m);
        } catch (const std::exception&) {
          break;
        }
        const GaussianXPower& f = *made;
        const std::size_t n = count(6 * w);
        check(f, n, x_power_formula(f, offset, n, g.dt), ", m " + std::to_string(m), true);
        break;
      }
      case Kind::trig_power: {
        // Powers the vectorised path takes, its last, and one beyond it; a
        // few turns or a fraction of one, a phase anywhere.
        const int powers[] = {0, 1, 2, 3, 4, 5, 8, 13, 64, 65};
        const int m = powers[s % 10], n = powers[(s / 10 + s) % 10];
        const double k = s % 7 == 0 ? 0.5 : quantised(8 * unit(rng));
        const double phase = s % 9 == 0 ? 0.0 : 8 * unit(rng) - 4;
        const PowerSineCosine f(t0, w, 1.0f, m, n, k, phase);
        const std::size_t count_n = count(w);
        check(f, count_n, trig_power_formula(f, offset, count_n, g.dt),
              ", m " + std::to_string(m) + ", n " + std::to_string(n) + ", k " + std::to_string(k), true);
        break;
      }
      case Kind::sech: {
        const Sech f(t0, w, 1.0f);
        const std::size_t n = count(12 * w);
        check(f, n, sech_formula(f, offset, n, g.dt), "", true);
        break;
      }
      case Kind::square: {
        const GaussianSquare f(t0, tlen, w, 1.0f);
        const std::size_t n = count(6 * w + tlen);
        check(f, n, square_formula(f, offset, n, g.dt), ", top " + std::to_string(tlen), true);
        break;
      }
      case Kind::cosine_square: {
        const CosineSquare f(t0, tlen, w, 1.0f);
        const std::size_t n = count(2 * w + tlen);
        check(f, n, cosine_square_formula(f, offset, n, g.dt), ", top " + std::to_string(tlen), true);
        break;
      }
      case Kind::drag:
      case Kind::detuned_drag: {
        if (refused) break;
        const GaussianDRAG f(t0, w, 1.0f, coef, df, 0.3);
        const std::size_t n = count(6 * w);
        check(f, n, drag_formula(f, offset, n, g.dt), pulse, false);
        break;
      }
      case Kind::cosine_drag:
      case Kind::detuned_cosine_drag: {
        if (refused) break;
        const CosineDRAG f(t0, w, 1.0f, coef, df, 0.3);
        const std::size_t n = count(w);
        check(f, n, cosine_drag_formula(f, offset, n, g.dt), pulse, false);
        break;
      }
    }
    if (HasFatalFailure()) return;
  }
  RecordProperty("samples", std::to_string(samples));
}

// Per grid and shape, widths of a few samples (steep), and of tens to
// thousands; about two million samples each wide regime.
std::vector<Regime> regimes() {
  const std::pair<std::string, double> grids[] = {
      {"grid_0_5", 0.5}, {"grid_0_1", 0.1}, {"grid_third", 1.0 / 3}};
  const std::pair<std::string, Kind> kinds[] = {{"gaussian", Kind::gaussian},
                                                {"x_power", Kind::x_power},
                                                {"trig_power", Kind::trig_power},
                                                {"sech", Kind::sech},
                                                {"square", Kind::square},
                                                {"cosine_square", Kind::cosine_square},
                                                {"drag", Kind::drag},
                                                {"detuned_drag", Kind::detuned_drag},
                                                {"cosine_drag", Kind::cosine_drag},
                                                {"detuned_cosine_drag", Kind::detuned_cosine_drag}};
  std::vector<Regime> out;
  for (const auto& [grid, dt] : grids) {
    const int scale = static_cast<int>(std::lround(0.5 / dt));
    for (const auto& [kind_name, kind] : kinds) {
      out.push_back({kind_name + "_" + grid + "_steep", kind, dt, 1e-3, 4.0, 40000 / scale});
      out.push_back({kind_name + "_" + grid + "_wide", kind, dt, 4.0, 600.0, 1500 / scale});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Regimes, LibmShapes, ::testing::ValuesIn(regimes()), regime_name);

}  // namespace
}  // namespace divu
