// Inspection of sample vectors whose writer noted runs of one value: what it
// finds must be what reading every sample finds, whatever the runs, the
// zeros of the clipped ends and the values (NaN, infinity, signed zeros).
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/sample_runs.hpp"
#include "core/wave_cache.hpp"
#include "shapes/flattop.hpp"
#include "shapes/ripple_rect.hpp"

namespace divu {
namespace {

using c64 = std::complex<float>;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

::testing::AssertionResult same_info(const OperandInfo& got, const OperandInfo& want) {
  std::uint64_t gp, wp;
  std::memcpy(&gp, &got.peak, sizeof gp);
  std::memcpy(&wp, &want.peak, sizeof wp);
  std::uint32_t gm, wm;
  std::memcpy(&gm, &got.max_abs, sizeof gm);
  std::memcpy(&wm, &want.max_abs, sizeof wm);
  if (got.finite == want.finite && gm == wm && gp == wp) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "finite " << got.finite << " vs " << want.finite << ", max_abs " << got.max_abs << " vs "
         << want.max_abs << ", peak " << got.peak << " vs " << want.peak;
}

struct Run {
  std::size_t lo, hi;
  float value;
};

struct RunsCase {
  std::string name;
  std::size_t n;
  std::vector<Run> runs;  // noted in this order
  std::size_t head, tail;
};

class InspectRuns : public ::testing::TestWithParam<RunsCase> {};

// The vector as its writer leaves it: small random samples, the runs' values
// over their ranges, zeros outside [head, tail).
template <class T>
void check_case(const RunsCase& c) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> small(-0.5f, 0.5f);
  std::vector<T> v(c.n);
  for (auto& x : v) x = T(small(rng));
  SampleRuns<T> runs;
  for (const Run& r : c.runs) {
    for (std::size_t i = r.lo; i < r.hi && i < c.n; ++i) v[i] = T(r.value);
    runs.note(r.lo, r.hi, T(r.value));
  }
  for (std::size_t i = 0; i < c.n; ++i)
    if (i < c.head || i >= c.tail) v[i] = T(0);
  EXPECT_TRUE(
      same_info(inspect_samples(v.data(), c.n, runs, c.head, c.tail), inspect_samples(v.data(), c.n)));
}

TEST_P(InspectRuns, EqualsReadingEverySample) {
  check_case<float>(GetParam());
  check_case<c64>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InspectRuns,
    ::testing::Values(
        RunsCase{"no_runs", 100, {}, 0, 100}, RunsCase{"one_run", 100, {{10, 90, 0.8f}}, 0, 100},
        RunsCase{"whole_vector", 64, {{0, 64, -0.8f}}, 0, 64},
        RunsCase{"unsorted_with_gaps", 200, {{150, 170, 0.9f}, {5, 20, 2.0f}, {60, 61, -3.0f}}, 0, 200},
        // A run the clipping zeroes entirely must not count, even when it is
        // the largest value; one it cuts into still does.
        RunsCase{"run_clipped_away_at_head", 100, {{0, 10, 7.0f}}, 10, 100},
        RunsCase{"run_clipped_away_at_tail", 100, {{90, 100, 7.0f}}, 0, 90},
        RunsCase{"run_cut_by_clipping", 100, {{0, 30, 7.0f}, {80, 100, -9.0f}}, 25, 85},
        RunsCase{"everything_clipped", 50, {{10, 40, 7.0f}}, 50, 50},
        RunsCase{"adjacent_runs", 90, {{0, 30, 1.0f}, {30, 60, -1.5f}, {60, 90, 1.25f}}, 0, 90},
        RunsCase{"nan_run", 40, {{10, 20, NaN}}, 0, 40},
        RunsCase{"infinite_run", 40, {{10, 20, -INF}}, 0, 40},
        RunsCase{"clipped_nan_run", 40, {{0, 5, NaN}}, 5, 40},
        RunsCase{"negative_zero_run", 40, {{0, 40, -0.0f}}, 0, 40}, RunsCase{"empty", 0, {}, 0, 0}),
    [](const ::testing::TestParamInfo<RunsCase>& info) { return info.param.name; });

// A Flattop notes its flat top and settled tails: the cached description
// equals the inspection of the cached samples, over shapes whose runs the
// clipping to the span cuts into or removes.
struct FlattopShape {
  std::string name;
  double tlen, w_left, w_right, dt;
};

class FlattopRuns : public ::testing::TestWithParam<FlattopShape> {};

TEST_P(FlattopRuns, CachedDescriptionEqualsInspection) {
  const FlattopShape& c = GetParam();
  const Flattop f(60.0, c.tlen, c.w_left, c.w_right, 0.8f);
  WaveCache wc(c.dt);
  const long long quanta = wc.resolution_quanta;
  for (const long long m : {0LL, 1LL, quanta / 3, quanta - 1}) {
    const auto real = f.cached_samples<float>(wc, m);
    EXPECT_TRUE(same_info(real->info, inspect_samples(real->samples->data(), real->samples->size())))
        << "offset " << m;
    const auto complex = f.cached_samples<c64>(wc, m);
    EXPECT_TRUE(same_info(complex->info, inspect_samples(complex->samples->data(), complex->samples->size())))
        << "offset " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlattopRuns,
                         ::testing::Values(FlattopShape{"readout", 4000, 20, 20, 0.5},
                                           FlattopShape{"short_top", 0.5, 5, 5, 0.5},
                                           FlattopShape{"zero_length", 0, 5, 5, 0.5},
                                           FlattopShape{"zero_widths", 40, 0, 0, 0.5},
                                           FlattopShape{"zero_width_left", 40, 0, 2, 0.1},
                                           FlattopShape{"narrow_edges", 40, 1e-5, 1e-5, 0.5},
                                           FlattopShape{"coarse_grid", 500, 3, 3, 7.0},
                                           FlattopShape{"odd_grid", 77.7, 3.3, 4.4, 1.0 / 3}),
                         [](const ::testing::TestParamInfo<FlattopShape>& info) { return info.param.name; });

// A RippleRect without ripples notes its flat top too; with them it notes
// nothing and is read whole.
TEST(RippleRectRuns, CachedDescriptionEqualsInspection) {
  for (const double ripple : {0.0, 0.05}) {
    const RippleRect e(60.0, 500.0, 0.8f, 4.0, ripple, 0.0, 0.0, ripple);
    WaveCache wc(0.5);
    for (const long long m : {0LL, 12345LL}) {
      const auto real = e.cached_samples<float>(wc, m);
      EXPECT_TRUE(same_info(real->info, inspect_samples(real->samples->data(), real->samples->size())))
          << "ripple " << ripple << " offset " << m;
      const auto complex = e.cached_samples<c64>(wc, m);
      EXPECT_TRUE(
          same_info(complex->info, inspect_samples(complex->samples->data(), complex->samples->size())))
          << "ripple " << ripple << " offset " << m;
    }
  }
}

}  // namespace
}  // namespace divu
