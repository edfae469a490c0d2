// Oscillation tables element for element against std::cos and std::sin of
// the argument (k * r) * w: the rotation path with and without its turn by
// the argument's rounding, its anchors, the series near quarter turns, the
// limits past which the per-element reduction takes over, periodic tones
// copied by steps, and short tables.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/phasors.hpp"

namespace divu {
namespace {

using c64 = std::complex<float>;
constexpr double TWO_PI = 6.283185307179586;

// The first element whose bits differ from the rounded library values, or
// n when none does.
std::size_t first_difference(const std::vector<c64>& got, double r, double w) {
  for (std::size_t k = 0; k < got.size(); ++k) {
    const double theta = (static_cast<double>(k) * r) * w;
    const c64 want(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
    if (std::memcmp(&want, &got[k], sizeof want) != 0) return k;
  }
  return got.size();
}

void expect_library_values(std::size_t n, double r, double w) {
  // NaN before the fill: an element the table leaves unwritten differs.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<c64> got(n, c64(nan, nan));
  fill_phasors(got.data(), n, r, w);
  const std::size_t k = first_difference(got, r, w);
  EXPECT_EQ(k, n) << "r=" << r << " w=" << w << " n=" << n << " first difference at " << k;
  // The cache takes the table's description without reading the table.
  const OperandInfo seen = inspect_samples(got.data(), n);
  const OperandInfo told = phasor_table_info(n);
  EXPECT_EQ(told.finite, seen.finite);
  EXPECT_EQ(told.max_abs, seen.max_abs);
  EXPECT_EQ(told.peak, seen.peak);
}

struct ToneCase {
  std::string name;
  std::size_t n;
  double r, df;
};

class ToneTable : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneTable, EqualsRoundedLibmValues) {
  const ToneCase& c = GetParam();
  expect_library_values(c.n, c.r, -TWO_PI * c.df);
}

// The turn per element of 0x1.0p24 / n: arguments end just below (or above)
// the rotation path's limit.
double df_reaching(double arg, std::size_t n, double r) {
  return arg / (TWO_PI * r * static_cast<double>(n));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToneTable,
    ::testing::Values(
        // Round frequencies put arguments on the doubles nearest to quarter
        // turns, where one part is tiny: every 20th, 4th, 2nd, every element.
        ToneCase{"quarter_turn_every_20", 8242, 0.5, 0.025},
        ToneCase{"quarter_turn_every_4", 8242, 0.5, 0.125}, ToneCase{"quarter_turn_every_2", 8242, 0.5, 0.5},
        ToneCase{"quarter_turn_each", 5000, 1.0 / 3, 0.75},
        ToneCase{"quarter_turns_negative", 8242, 0.5, -0.025},
        // Blocks before and after 2^10, where the turn by the argument's
        // rounding starts to be needed; partial last blocks.
        ToneCase{"short_then_turned", 100001, 0.5, 0.01}, ToneCase{"odd_grid_turned", 77777, 0.1, 0.0371},
        ToneCase{"empty", 0, 0.5, 0.3}, ToneCase{"one_element", 1, 0.5, 0.3},
        ToneCase{"two_elements", 2, 0.5, 0.3}, ToneCase{"one_block_and_one", 1025, 0.5, 0.3},
        // Arguments beyond the reduced range (tiny parts go to the library)
        // up to the rotation's limit, and just past it (reduction path).
        ToneCase{"up_to_rotation_limit", 2000000, 0.5, df_reaching(0x1p24 * 0.999, 2000896, 0.5)},
        ToneCase{"past_rotation_limit", 2000000, 0.5, df_reaching(0x1p24 * 1.001, 2000896, 0.5)},
        ToneCase{"tiny_turn", 50000, 0.5, 1e-12}, ToneCase{"huge_turn", 3000, 0.5, 3e7}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

// Tones of round frequencies repeat after a few samples: the table copies its
// first period and works out again only the elements whose float the drift
// of the period (and the rounding of their angles) can reach. Long tables
// reach many; tones a hair off a round frequency drift faster or are not
// periodic at all.
class PeriodicTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(PeriodicTone, EqualsRoundedLibmValues) {
  const ToneCase& c = GetParam();
  expect_library_values(c.n, c.r, -TWO_PI * c.df);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeriodicTone,
                         ::testing::Values(ToneCase{"every_80", 8242, 0.5, 0.025},
                                           ToneCase{"every_80_long", 4000000, 0.5, 0.025},
                                           ToneCase{"every_80_negative", 100000, 0.5, -0.025},
                                           ToneCase{"every_40", 300000, 0.5, 0.05},
                                           ToneCase{"every_20_fine_grid", 65536, 0.1, 0.5},
                                           ToneCase{"every_1000", 1000000, 0.5, 0.002},
                                           ToneCase{"every_1024", 40000, 0.5, 1.0 / 1024},
                                           ToneCase{"every_3_turns_of_8", 500000, 0.5, 0.75},
                                           // A drift per period that outgrows the angles' rounding.
                                           ToneCase{"drifting", 300000, 0.5, 0.025 * (1 + 2e-15)},
                                           ToneCase{"a_hair_off", 2000000, 0.5, 0.025 * (1 + 1e-13)},
                                           ToneCase{"further_off", 2000000, 0.5, 0.025 * (1 + 1e-9)},
                                           ToneCase{"whole_turns", 100000, 0.5, 2.0},
                                           ToneCase{"short_of_periods", 2000, 0.5, 0.0125}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

// Steps of 1, 2 and 4 quarter turns (periods of 4, 2 and 1 steps) and of
// none (a turn too small to see); the fewest elements the copy takes; quarter
// turns past the reduction's range; and a quarter turn every 313 elements a
// hair off, the cosine of element 250 on a midpoint between floats, which the
// first step leaves to the library.
INSTANTIATE_TEST_SUITE_P(Steps, PeriodicTone,
                         ::testing::Values(ToneCase{"every_10_by_halves", 100000, 0.5, 0.2},
                                           ToneCase{"every_5_by_wholes", 100000, 0.5, 0.4},
                                           ToneCase{"standing_still", 5000, 0.5, 1e-14},
                                           ToneCase{"quarter_each_fewest", 65, 0.5, 0.5},
                                           ToneCase{"whole_turns_far", 300000, 0.5, 2.0},
                                           ToneCase{"undecided_in_first_step", 40000, 0.5,
                                                    0.0015974440894542764}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

// Tables of at most 64 elements come whole from the reduction path: every
// length up to a few lanes past that, for a detuned pulse, a tone meeting
// quarter turns, turns too large for the reduction's range, and a pulse
// whose element 37 has its cosine on a midpoint between floats (left to the
// library).
TEST(ShortTable, EqualsRoundedLibmValuesAtEveryLength) {
  const struct {
    double r, df;
  } tones[] = {{0.5, 0.013}, {0.5, -0.025}, {1.0 / 3, 0.3}, {0.5, 1e4}, {0.5, 0.012999999989805435}};
  for (const auto& tone : tones) {
    for (std::size_t n = 0; n <= 80; ++n) {
      expect_library_values(n, tone.r, -TWO_PI * tone.df);
      if (HasFailure()) return;
    }
  }
}

// Tones a little off a round frequency, their drift per period at random,
// with tables as long as the periodic copy takes them: elements all through
// the table come within reach of the drift.
TEST(PeriodicTone, EqualsRoundedLibmValuesForDriftingTones) {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  const double rounds[] = {0.025, 0.05, 0.002, 1.0 / 1024, 0.0375};
  for (int i = 0; i < 30; ++i) {
    const double base = rounds[i % 5];
    const double off = std::pow(10.0, -15 + 2 * uniform()) * (uniform() < 0.5 ? -1 : 1);
    const double df = base * (1 + off);
    // The period is 0.5 * base whole turns a sample: drift * periods near
    // the most the copy accepts.
    const double period = std::round(1 / std::fmod(0.5 * base, 1.0));
    const double drift = std::fabs(TWO_PI * off * 0.5 * base * period) + 1e-16;
    const auto n = static_cast<std::size_t>(std::min(2e6, period * 0x1p-31 / drift));
    expect_library_values(std::max<std::size_t>(n, 64), 0.5, -TWO_PI * df);
    if (HasFailure()) return;
  }
}

// Tens of millions of elements over random grids, frequencies and lengths,
// each table reaching into several anchored blocks.
TEST(ToneTable, EqualsRoundedLibmValuesForRandomTones) {
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  std::size_t total = 0;
  while (total < 25000000) {
    const double r = uniform() < 0.3 ? 0.5 : std::pow(10.0, -2 + 2.5 * uniform());
    const double df = (uniform() - 0.5) * std::pow(10.0, -4 + 4 * uniform());
    const auto n = static_cast<std::size_t>(1 + uniform() * 200000);
    expect_library_values(n, r, -TWO_PI * df);
    if (HasFailure()) return;
    total += n;
  }
}

// The rotations of a train's pulses, worked out in one pass: arbitrary
// angles, among them the doubles nearest to multiples of pi/2 (where one part
// is tiny and the other rounds to +-1), and angles past the reduction's range,
// which go to the library.
TEST(PulseRotations, EqualRoundedLibmValues) {
  std::vector<double> angle;
  std::uint64_t state = 99;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  for (int i = 0; i < 200000; ++i) angle.push_back((uniform() - 0.5) * 2e4);
  for (int i = 0; i < 200000; ++i) angle.push_back((uniform() - 0.5) * 4e7);
  for (long long q = -5000; q <= 5000; ++q) {
    const double x = static_cast<double>(q) * (TWO_PI / 4);
    double below = x, above = x;
    angle.push_back(x);
    for (int u = 0; u < 3; ++u) {
      below = std::nextafter(below, -1e300);
      above = std::nextafter(above, 1e300);
      angle.push_back(below);
      angle.push_back(above);
    }
  }
  angle.push_back(0.0);
  angle.push_back(-0.0);
  for (std::size_t n : {std::size_t{1}, std::size_t{7}, angle.size()}) {
    std::vector<c64> got(n);
    fill_rotations(got.data(), angle.data(), n);
    for (std::size_t k = 0; k < n; ++k) {
      const c64 want(static_cast<float>(std::cos(angle[k])), static_cast<float>(std::sin(angle[k])));
      ASSERT_EQ(std::memcmp(&want, &got[k], sizeof want), 0) << "angle " << angle[k] << " at " << k;
    }
  }
}

}  // namespace
}  // namespace divu
