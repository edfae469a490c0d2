// Chirp tables (fill_sweep_phasors) against the library: every element the
// rounded std::cos and std::sin of sweep_angle, bit for bit, over the three
// parts of a sweep, the recurrence's blocks and chunks, angles at quarter
// turns, and phases up to and past where the reduction path takes over.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/phasors.hpp"

namespace divu {
namespace {

using c64 = std::complex<float>;

constexpr std::size_t GUARD = 40;

std::string describe(const Sweep& s, std::size_t n) {
  std::ostringstream os;
  os.precision(17);
  os << "n=" << n << " lead=" << s.lead << " r=" << s.r << " offset=" << s.offset << " f0=" << s.f0
     << " df=" << s.df << " T=" << s.T;
  return os.str();
}

// Fills a table of n elements over NaN (and a guard of NaN past its end, which
// must stay as it is) and returns a description of the first element that is
// not the library's rounding, or "" where all are. Counts the elements.
std::string first_mismatch(const Sweep& s, std::size_t n, std::size_t* count = nullptr) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<c64> got(n + GUARD, c64(nan, nan));
  fill_sweep_phasors(got.data(), n, s);
  if (count) *count += n;
  for (std::size_t k = 0; k < n + GUARD; ++k) {
    c64 want(nan, nan);
    double theta = 0;
    if (k < n) {
      theta = sweep_angle(s, static_cast<double>(k));
      want = c64(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
    }
    if (std::memcmp(&got[k], &want, sizeof want) != 0) {
      std::ostringstream os;
      os.precision(17);
      os << describe(s, n) << ": element " << k << " theta=" << theta << " got " << got[k] << " want "
         << want;
      return os.str();
    }
  }
  return "";
}

struct Random {
  std::uint64_t state;
  double uniform() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
};

// Random chirps over tens of millions of elements: grids, sub-grid offsets,
// whole and fractional leads, frequencies up and down and through zero,
// sweeps over the whole table, over part of it (the end frequency after it)
// and past it, lengths across blocks and chunks.
TEST(SweepTables, RandomSweepsEqualTheLibrary) {
  Random rng{0x9e3779b97f4a7c15ULL};
  std::size_t elements = 0;
  for (int trial = 0; elements < 30'000'000; ++trial) {
    const double r = std::pow(10.0, rng.between(-1.5, 0.5));
    const std::size_t n = static_cast<std::size_t>(std::pow(10.0, rng.between(2.3, 5.0)));
    // Frequencies in cycles per grid step up to a little past Nyquist.
    const double f0 = rng.between(-0.6, 0.6) / r;
    const double f1 = trial % 9 == 0 ? f0 : rng.between(-0.6, 0.6) / r;
    const double lead = trial % 3 == 0   ? 2.0
                        : trial % 3 == 1 ? std::floor(rng.between(0, 0.3) * n)
                                         : rng.between(-0.2, 0.3) * n;
    const double span =
        static_cast<double>(n) * (trial % 4 == 0 ? rng.between(0.01, 0.5) : rng.between(0.5, 2));
    const Sweep s = Sweep::of(lead, r, rng.uniform() * r, f0, f1, span * r);
    const std::string bad = first_mismatch(s, n, &elements);
    ASSERT_EQ(bad, "");
  }
}

// Tables ending on and next to the boundaries of the recurrence's blocks
// (1024 elements) and chunks (32), runs starting off and on them, and the
// shortest tables the recurrence takes.
TEST(SweepTables, BlockAndChunkBoundaries) {
  const std::size_t lengths[] = {255,  256,  257,  287,  288,  289,  1023, 1024,
                                 1025, 1055, 1056, 2047, 2048, 2049, 4097};
  const double leads[] = {0, 2, 31, 32, 33, 300, 1024, 1025};
  for (const std::size_t n : lengths) {
    for (const double lead : leads) {
      const Sweep s = Sweep::of(lead, 0.5, 0.0, 0.01, 0.05, 0.5 * 0.5 * static_cast<double>(n));
      ASSERT_EQ(first_mismatch(s, n), "");
    }
  }
}

// The cases of the benchmark and their neighbours: one frequency (T = 0 then
// says nothing), sweeps far shorter and far longer than the table, tiny and
// subnormal spans, and sweeps whose slope or curvature is tiny.
TEST(SweepTables, EdgeSweeps) {
  const std::size_t n = 5000;
  const Sweep sweeps[] = {
      Sweep::of(0, 0.5, 0.0, 0.01, 0.05, n * 0.5),        Sweep::of(0, 0.5, 0.137, 0.01, 0.05, n * 0.5),
      Sweep::of(300, 0.5, 0.21, 0.01, 0.05, 3500),        Sweep::of(100, 0.5, 0.0, 0.05, -0.03, 1500),
      Sweep::of(2, 0.5, 0.0, 0.037, 0.037, 0.0),          Sweep::of(2, 0.5, 0.3, -0.037, -0.037, 0.0),
      Sweep::of(2500, 0.5, 0.0, 0.0, 0.0, 0.0),           Sweep::of(2, 0.5, 0.0, 1e-300, 1e-300, 0.0),
      Sweep::of(2, 0.5, 0.0, 0.0, 1e-300, 1.0),           Sweep::of(2500, 0.5, 0.0, 0.01, 0.05, 1.5),
      Sweep::of(2500, 0.5, 0.0, 0.01, 0.05, 1e-300),      Sweep::of(2500, 0.5, 0.0, 0.01, 0.05, 5e-324),
      Sweep::of(0, 0.5, 0.0, 0.01, 0.05, 1e12),           Sweep::of(0, 0.5, 0.0, 0.01, 0.05, 1e300),
      Sweep::of(1e6, 0.5, 0.0, 0.01, 0.05, 1e3),          Sweep::of(-1e6, 0.5, 0.0, 0.01, 0.05, 1e3),
      Sweep::of(0, 1e-300, 0.0, 0.01, 0.05, 1e-297),      Sweep::of(0, 0.5, 0.0, -0.4, 0.4, n * 0.5),
      Sweep::of(0, 0.5, 1e-9, 0.2, 0.2 + 1e-12, n * 0.5),
  };
  for (const Sweep& s : sweeps) ASSERT_EQ(first_mismatch(s, n), "");
}

// Angles at the doubles nearest to quarter turns, where one part is tiny (and
// a bound of absolute error decides nothing): each sweep's f0 is nudged by
// ulps until element k's angle is the double nearest to q pi/2, for elements
// before, on and after the sweep.
TEST(SweepTables, QuarterTurns) {
  const std::size_t n = 3000;
  int hits = 0;
  for (int q = 1; q <= 400; q += 7) {
    // The double nearest to q pi/2, from pi/2 in two parts.
    const double target = -(q * 1.5707963267948966 + q * 6.123233995736766e-17);
    for (const std::size_t k : {std::size_t{700}, std::size_t{1500}, std::size_t{2600}}) {
      for (const double lead : {1000.0, 0.0}) {
        // The sweep from 1000 + lead to 2000 + lead: k = 700 (with lead 1000)
        // lies before it, 1500 on it, 2600 after it.
        const double r = 0.5, T = 1000 * r, df = 0.02;
        const double offset = lead > 0 ? 0.0 : -1000 * r;
        // The angle at tau is about -2 pi (f0 tau + df g(tau)).
        const double tau = (static_cast<double>(k) - lead) * r - offset;
        const double inside = std::min(std::max(tau, 0.0), T), beyond = std::max(tau - T, 0.0);
        const double g = inside * inside / (2 * T) + beyond;
        const double f0 = (target / -TWO_PI - df * g) / tau;
        Sweep best = Sweep::of(lead, r, offset, f0, f0 + df, T);
        double miss = std::fabs(sweep_angle(best, static_cast<double>(k)) - target);
        double f = f0;
        for (int step = 0; step < 64 && miss > 0; ++step) {
          f = std::nextafter(f, sweep_angle(best, static_cast<double>(k)) < target ? -INFINITY : INFINITY);
          const Sweep s = Sweep::of(lead, r, offset, f, f + df, T);
          const double m = std::fabs(sweep_angle(s, static_cast<double>(k)) - target);
          if (m < miss) {
            miss = m;
            best = s;
          }
        }
        hits += miss == 0;
        ASSERT_EQ(first_mismatch(best, n), "");
      }
    }
  }
  // Most angles are hit exactly (the others lie within an ulp or two).
  EXPECT_GT(hits, 200);
}

// Elements whose cosine or sine lies within a few ulps of the midpoint between
// two floats, where only a bound above the recurrence's true error keeps the
// rounding open: each sweep's f0 is nudged by ulps until element k's value
// (of a small angle, with fine ulps) is nearest to a chosen midpoint, for k
// deep in a part before the sweep and on it.
TEST(SweepTables, ValuesOnFloatMidpoints) {
  const std::size_t n = 3000;
  Random rng{0x2545f4914f6cdd1dULL};
  int close = 0, trials = 0;
  for (int t = 0; t < 1000; ++t) {
    const bool on = t % 2 == 1, sine = t % 4 >= 2;
    const std::size_t k = 1000 + static_cast<std::size_t>(t % 7) * 37;
    const float f = static_cast<float>(rng.between(0.2, 0.98));
    const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2.0f))) / 2;
    const double target = (t % 3 == 0 ? -1 : 1) * (sine ? std::asin(mid) : std::acos(mid));
    // Before the sweep element k lies 3 steps before its start; on it, 100
    // steps after.
    const double r = 0.5, lead = on ? static_cast<double>(k) - 100 : static_cast<double>(k) + 3;
    const double T = n * r, df = on ? 0.02 : 0.05;
    const double tau = (static_cast<double>(k) - lead) * r;
    const double f0 = (target / -TWO_PI - (on ? df * tau * tau / (2 * T) : 0.0)) / tau;
    auto value = [&](const Sweep& s) {
      const double theta = sweep_angle(s, static_cast<double>(k));
      return sine ? std::sin(theta) : std::cos(theta);
    };
    Sweep best = Sweep::of(lead, r, 0.0, f0, f0 + df, T);
    double miss = std::fabs(value(best) - mid);
    for (const double dir : {-INFINITY, INFINITY}) {
      double g = f0;
      for (int step = 0; step < 40; ++step) {
        g = std::nextafter(g, dir);
        const Sweep s = Sweep::of(lead, r, 0.0, g, g + df, T);
        const double m = std::fabs(value(s) - mid);
        if (m < miss) {
          miss = m;
          best = s;
        }
      }
    }
    ++trials;
    close += miss <= 0x1p-50;
    ASSERT_EQ(first_mismatch(best, n), "");
  }
  // Most values were brought within 2^-50 of their midpoint (well inside the
  // recurrence's error).
  EXPECT_GT(close, trials / 2);
}

// Phases up to and past the bound of the recurrence (2^24) and of the
// reduction (1.6e6): the blocks that reach past it take the reduction path,
// whose elements past 1.6e6 the library works out.
TEST(SweepTables, HugeAngles) {
  const std::size_t n = 6000;
  for (const double f0 : {1e3, 5e3, 1.6e4, 2e4, -5.4e4, 1e5}) {
    for (const double lead : {0.0, -30000.0}) {
      const Sweep s = Sweep::of(lead, 0.5, 0.0, f0, f0 * 1.01, n * 0.5);
      ASSERT_EQ(first_mismatch(s, n), "");
    }
  }
}

}  // namespace
}  // namespace divu
