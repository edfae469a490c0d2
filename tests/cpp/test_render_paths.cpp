// The sum renderer places common terms directly and runs fused loops; every
// result must equal, bit for bit, the general path: each term's own time
// function (the terms of a nested sum each in turn), its lazy array evaluated
// element by element with the standard products, added into a zeroed output
// in term order.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "composite/env_chirp.hpp"
#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"
#include "composite/mix.hpp"
#include "composite/operators.hpp"
#include "core/decode.hpp"
#include "core/graph.hpp"
#include "core/render.hpp"
#include "ops/align.hpp"
#include "shapes/custom.hpp"
#include "shapes/drag.hpp"
#include "shapes/flattop.hpp"
#include "shapes/gaussian.hpp"
#include "shapes/rect.hpp"
#include "shapes/triangle.hpp"

namespace divu {
namespace {

using c64 = std::complex<float>;

// Returns the reference samples and their start time. The first pass collects each term's lazy
// array and the extent they span together, the second adds the arrays in. The sum must have at
// least one term, because parts[0] is read unconditionally.
template <class T>
std::pair<std::vector<T>, double> general_path(const EnvSum& sum, WaveCache& wc) {
  const double r = wc.resolution_value;
  // A sum nested in the sum adds its terms one by one, in order.
  std::vector<std::pair<LazyPtr<T>, double>> parts;
  for_each_term(sum, [&](const EnvPtr& term) { parts.push_back(time_func<T>(*term, wc, 0.0)); });
  // The extent runs from the earliest start to the latest end. With r = 0.5, a part of 4 samples
  // at 1.0 and one of 6 at 2.0 give t0 = 1 and t1 = 5, so 8 samples, and the second part begins at
  // offset 2.
  double t0 = parts[0].second, t1 = static_cast<double>(parts[0].first->size()) * r + parts[0].second;
  for (const auto& [lazy, s] : parts) {
    t0 = std::min(t0, s);
    t1 = std::max(t1, static_cast<double>(lazy->size()) * r + s);
  }
  // Rounded rather than truncated: for a step such as 0.3 the quotient may land just below a whole
  // number, and truncation would lose a sample.
  std::vector<T> out(static_cast<std::size_t>(std::llround((t1 - t0) / r)));
  for (const auto& [lazy, s] : parts) {
    const auto o = static_cast<std::size_t>(std::llround((s - t0) / r));
    for (std::size_t j = 0; j < lazy->size(); ++j) {
      T v = (*lazy->base)[j] * lazy->scale;
      // Scale first, then the factors from left to right. Float products are not associative, so
      // another order could change the last bits and break the comparison.
      for (const auto& f : lazy->factors) v = v * f.data()[j];
      // at() throws if rounding ever places a sample past the end. Adding into +0.0 also turns a
      // lone -0.0 into +0.0, a difference the bit comparison would see.
      out.at(o + j) = v + out.at(o + j);
    }
  }
  return {out, t0};
}

// Equal bits, except that a NaN may carry any sign and payload: which NaN an
// operation on two NaNs returns depends on the order the compiler picks for
// commutative operations, and carries no information.
bool same_value_bits(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // Unlike ==, memcmp tells -0.0 from +0.0.
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same_value_bits(c64 a, c64 b) {
  // The parts are judged separately, so a NaN in the real part does not excuse a difference in the
  // imaginary one.
  return same_value_bits(a.real(), b.real()) && same_value_bits(a.imag(), b.imag());
}

// The two containers may be of different types. Sizes are compared first so that b[i] stays in
// range in the loop.
template <class A, class B>
::testing::AssertionResult same_bits(const A& a, const B& b) {
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << "sizes " << a.size() << " vs " << b.size();
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_value_bits(a[i], b[i])) {
      // The stream's default precision can print two values alike although their last bits differ;
      // the index still locates them.
      return ::testing::AssertionFailure() << "first difference at " << i << ": " << a[i] << " vs " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// These are plain functions on EnvPtr, not templates, so a shared_ptr to a concrete shape converts
// implicitly on either side.
EnvPtr operator+(const EnvPtr& a, const EnvPtr& b) { return add(a, b); }
EnvPtr operator*(const EnvPtr& a, float c) { return scale(a, c); }
EnvPtr operator*(const EnvPtr& a, c64 c) { return scale(a, c); }
// The operator >> binds more loosely than + and *, so a + b >> 3.0 would shift the whole sum; the
// cases bracket a shift meant for one term.
EnvPtr operator>>(const EnvPtr& a, double dt) { return shift(a, dt); }

// The cast is unchecked: the caller must know from the envelope's kind that it is a sum.
std::shared_ptr<EnvSum> as_sum(const EnvPtr& e) { return std::static_pointer_cast<EnvSum>(e); }

bool is_complex_env(const EnvPtr& e) { return e->is_complex(); }

// The times increase as long as the jitter does not exceed the spacing. With 25.0 and 1.0,
// neighbours stay at least 24 apart. The fixed seed repeats the same times on each run.
std::vector<double> times(std::size_t n, double spacing, double jitter, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, jitter);
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<double>(i) * spacing + u(gen));
  return out;
}

// The magnitude is fixed at 0.8 and the angle covers slightly more than a full turn. Even a sample
// (3e38, 3e38), of modulus about 4.24e38, then comes to about 3.39e38, just within float32.
std::vector<c64> phases(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-3.2f, 3.2f);
  std::vector<c64> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::polar(0.8f, u(gen)));
  return out;
}

// Shapes and factors refuse non-finite values and products that would leave
// float32; these are as large as they may be, so that the fused loops meet
// the largest finite operands.
const float BIG = 3e38f;
// A tenth of BIG, so that several overlapping terms of this size can be added: five of them reach
// 1.5e38, below the limit of about 3.4e38.
const float LARGE = 3e37f;

// The envelope is built by calling make inside a test, so each test gets its own and an exception
// while building it fails that test.
struct Case {
  std::string name;
  std::function<EnvPtr()> make;
};

// The lambdas capture by copy because they run after this function has returned; the shapes
// themselves are shared between cases through their pointers.
std::vector<Case> cases() {
  auto drag = std::make_shared<GaussianDRAG>(12.5, 4.0, 1.0f, 0.5, 0.01, 0.3);
  auto gauss = std::make_shared<Gaussian>(3.0, 2.0, 0.7f);
  auto rect = std::make_shared<Rect>(0.1, 5.0, 1.0f);
  auto ramp = std::make_shared<Triangle>(0.0, 4.0, 1.0f, true);
  auto flat = std::make_shared<Flattop>(6.5, 10.0, 2.0, 2.0, 1.0f);
  auto custom = std::make_shared<Custom>(
      0.0, 0.25, std::make_shared<std::vector<float>>(std::vector<float>{0.f, 0.5f, 1.f, 0.5f, 0.f}));
  auto wild = std::make_shared<Custom>(
      0.0, 0.5,
      std::make_shared<std::vector<c64>>(
          std::vector<c64>{{1.f, 2.f}, {BIG, 0.f}, {-BIG, 1.f}, {BIG, BIG}, {0.f, -BIG}, {3e38f, 3e38f}}));
  const auto ts = times(200, 25.0, 1.0, 7);
  std::vector<double> later;
  // A delay of 10 is less than the smallest spacing of 24, so the second train of copies starts in
  // the gaps of the first.
  for (double t : ts) later.push_back(t + 10.0);
  const auto amps = phases(200, 11);
  std::vector<float> real_amps;
  for (const auto& a : amps) real_amps.push_back(a.real());

  return {
      {"drag-align-complex", [=] { return align<c64>(drag, ts, amps); }},
      {"drag-align-real", [=] { return align<float>(drag, ts, real_amps); }},
      {"real-shapes", [=] { return align<float>(gauss, ts, real_amps) + align(EnvPtr(rect) + ramp, ts); }},
      {"real-shapes-as-complex",
       [=] { return align<float>(EnvPtr(gauss) + flat, ts, real_amps) + (EnvPtr(drag) >> 3.0); }},
      {"mixed",
       [=] {
         return mix(align<float>(gauss + flat + custom, ts, real_amps) + align<c64>(drag, ts, amps), 0.013,
                    0.3, true);
       }},
      {"mixed-moving", [=] { return align<c64>(mix(drag + gauss, 0.02, 0.1, false), ts, amps); }},
      {"mix-of-mix", [=] { return align(mix(mix(gauss, 0.01, 0.0, true) >> 1.0, 0.02, 0.5, false), ts); }},
      {"mix-rounding",
       [=] {
         // A shift of -2.93 is a whole number of samples at none of the steps 0.5, 1.0 and 0.3,
         // while 7.0 is one at the first two. Where the terms land thus depends on rounding.
         return mix((EnvPtr(std::make_shared<Rect>(-3.0, 2.5, 1.0f)) >> -2.93) + (rect >> 7.0), 0.1, 0.0,
                    true);
       }},
      {"extreme-amp",
       [=] {
         // Large terms of opposite sign make the partial sums depend on order. The repeated gauss
         // term stands at both ends, so adding equal shapes together first could change the low
         // bits.
         return (gauss * LARGE) + (drag * c64(LARGE, 1.f)) + (rect * -LARGE) + (drag * c64(-LARGE, LARGE)) +
                (gauss * LARGE);
       }},
      {"extreme-samples",
       [=] { return align<c64>(wild * 0.25f, ts, amps) + align<float>(wild, later, real_amps); }},
      {"chirps",
       [=] {
         // Covers a chirp below an align, a chirp above one, and a chirped sum that is then
         // shifted.
         return align<c64>(chirp(drag, 0.01, 0.05, 0.2), ts, amps) +
                chirp(align<float>(gauss, ts, real_amps), 0.02, -0.01, 0.3) +
                (chirp(EnvPtr(rect) + ramp, 0.1, 0.2, 0.0) >> 3.0);
       }},
      {"chirped-sums-mixed",
       [=] {
         return align(mix(chirp(EnvPtr(gauss) + flat, 0.01, 0.03, 0.0), 0.02, 0.1, true), ts) +
                chirp(
                    mix(EnvPtr(drag) + custom, 0.02, 0.1, false) + chirp(EnvPtr(gauss) + rect, 0.0, 0.1, 0.5),
                    -0.05, 0.05, 1.0);
       }},
      {"nested-sum",
       [=] {
         // The inner sum is passed to the outer builder as one envelope. The reference adds the
         // shifted gauss, then drag, then the doubled drag.
         SumBuilder inner;
         inner.append(gauss >> 2.0);
         inner.append(drag);
         SumBuilder outer;
         outer.append(inner.build());
         outer.append(drag * 2.0f);
         return EnvPtr(outer.build());
       }},
  };
}

class RenderPaths : public ::testing::TestWithParam<Case> {};

TEST_P(RenderPaths, SumRendersAsTheGeneralPath) {
  const EnvPtr env = GetParam().make();
  // Must come before the unchecked cast below, which would be undefined for another kind. The
  // reference taken there outlives the temporary pointer because env still owns the sum.
  ASSERT_EQ(env->kind, KIND_ENV_SUM);
  const auto& sum = *as_sum(env);
  for (double r : {0.5, 1.0, 0.3}) {
    // Each path has its own cache, so neither can pick up samples the other stored. The caches are
    // later compared by the length of their text, not its content.
    WaveCache wc_fast(r), wc_general(r);
    const auto [wave, t0] = sum.complex_time_func(wc_fast, 0.0);
    const auto [expected, e0] = general_path<c64>(sum, wc_general);
    EXPECT_EQ(t0, e0);
    EXPECT_TRUE(same_bits(*wave->base, expected)) << "complex, r=" << r;
    // Both paths fill the cache alike.
    EXPECT_EQ(wc_fast.to_string().size(), wc_general.to_string().size());
    // A complex sum has no real rendering to compare; a real one must match in both sample types.
    if (!sum.is_complex()) {
      WaveCache wc_real(r), wc_real_general(r);
      const auto [real_wave, rt0] = sum.real_time_func(wc_real, 0.0);
      const auto [real_expected, re0] = general_path<float>(sum, wc_real_general);
      EXPECT_EQ(rt0, re0);
      EXPECT_TRUE(same_bits(*real_wave->base, real_expected)) << "real, r=" << r;
    }
  }
}

TEST_P(RenderPaths, WindowedSumEqualsCutWholeSum) {
  const EnvPtr env = GetParam().make();
  WaveCache wc(0.5);
  const double s = env->start(), e = env->end();
  // In order: wider than the envelope, inside it with edges off the 0.5 grid, across its start,
  // across its end, and reversed, with b below a.
  const std::pair<double, double> windows[] = {{std::floor(s) - 10, std::ceil(e) + 10},
                                               {s + 7.3, e - 11.1},
                                               {s - 3, s + 20},
                                               {e - 20, e + 3},
                                               {s + 5, s + 4}};
  for (const auto& [a, b] : windows) {
    SCOPED_TRACE(std::to_string(a) + ".." + std::to_string(b));
    auto [t_whole, whole] = decode_envelope(env, wc);
    auto [t_win, windowed] = decode_envelope(env, wc, a, b);
    // Stops the test before std::get below could throw on a buffer of the other sample type.
    ASSERT_EQ(whole.index(), windowed.index());
    std::visit(
        [&](const auto& buffer) {
          using Buffer = std::decay_t<decltype(buffer)>;
          using T = std::remove_pointer_t<decltype(buffer.data)>;
          // A copy, because the cut changes the samples in place and returns their new start time.
          auto samples = std::make_shared<Samples<T>>(buffer.data, buffer.data + buffer.size);
          const double t_cut = tailor_env_wave(t_whole, samples, a, b, wc);
          EXPECT_EQ(t_cut, t_win);
          const Buffer& cut = std::get<Buffer>(windowed);
          EXPECT_TRUE(same_bits(*samples, std::vector<T>(cut.data, cut.data + cut.size)));
        },
        whole);
  }
}

// Terms that each stay within float32 but add up beyond it: no path returns
// infinities or NaN.
TEST(RenderOverflow, SumsBeyondFloat32RaiseWhereverTheyAreRendered) {
  auto gauss = std::make_shared<Gaussian>(3.0, 2.0, 1.0f);
  auto drag = std::make_shared<GaussianDRAG>(3.0, 2.0, 1.0f, 0.0, 0.0, 0.0);
  // Both terms peak at the same time, so two values of 3e38 would add up to 6e38, beyond about
  // 3.4e38.
  const EnvPtr real_sum = (gauss * BIG) + (gauss * BIG);
  const EnvPtr complex_sum = mix((drag * c64(BIG / 2, BIG / 2)) + (gauss * BIG), 0.1, 0.0, true);
  for (const EnvPtr& env : {real_sum, complex_sum}) {
    WaveCache wc(0.5);
    EXPECT_THROW(decode_envelope(env, wc), std::overflow_error);
    EXPECT_THROW(decode_envelope(env, wc, -2.0, 4.0), std::overflow_error);
    // Called without decode_envelope, so the overflow check has to act in the time function as
    // well.
    EXPECT_THROW(env->complex_time_func(wc, 0.0), std::overflow_error);
  }
  // Apart in time they stay finite: the check looks at the samples only when
  // the bound cannot rule an overflow out.
  WaveCache wc(0.5);
  // The two peaks still total 6e38 as a bound, but 20 apart they hardly overlap, so the samples
  // themselves have to settle it.
  const EnvPtr apart = (gauss * BIG) + ((gauss >> 20.0) * BIG);
  const auto [t0, wave] = decode_envelope(apart, wc);
  const auto& samples = std::get<SampleBuffer<float>>(wave);
  for (std::size_t i = 0; i < samples.size; ++i) EXPECT_TRUE(std::isfinite(samples.data[i]));
}

TEST(RenderOverflow, ProductsBeyondFloat32AreRefusedWhenBuilt) {
  auto rect = std::make_shared<Rect>(0.0, 10.0, 3.4e38f);
  EXPECT_THROW(rect * 2.0f, std::invalid_argument);
  // The real part of the product is zero, but the imaginary part would be 5.1e38: both parts
  // count.
  EXPECT_THROW(rect * c64(0.0f, 1.5f), std::invalid_argument);
  EXPECT_THROW(align<float>(rect, {0.0}, {2.0f}), std::invalid_argument);
  EXPECT_NO_THROW(rect * 1.0f);
}

// The placed terms of a plan, written all together over the decode's extent,
// are the decode; each term alone is its factors' product where it has no
// time function of its own.
TEST_P(RenderPaths, PlannedTermsWrittenTogetherAreTheDecode) {
  const EnvPtr env = GetParam().make();
  WaveCache wc(0.5);
  // The plan is complex even for a real envelope. The decode below therefore scales a real one by
  // 1 + 0i, which makes its samples complex too.
  const TermPlan<c64> plan = plan_terms<c64>(*env, wc);
  std::vector<std::size_t> all(plan.count());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<c64> written(plan.size());
  plan.write(all, plan.first_index(), plan.size(), written.data());
  WaveCache fresh(0.5);
  const auto [t0, wave] = decode_envelope(is_complex_env(env) ? env : scale(env, c64(1.0f, 0.0f)), fresh);
  const auto& samples = std::get<SampleBuffer<c64>>(wave);
  // Exact equality is fair here because multiplying an index by 0.5 does not round.
  EXPECT_EQ(t0, static_cast<double>(plan.first_index()) * 0.5);
  EXPECT_TRUE(same_bits(written, std::vector<c64>(samples.data, samples.data + samples.size)));
  for (std::size_t i = 0; i < plan.count(); ++i) {
    const PlacedTerm<c64> term = plan.term(i);
    EXPECT_GE(term.index, plan.first_index());
    EXPECT_LE(term.index + static_cast<long long>(term.n),
              plan.first_index() + static_cast<long long>(plan.size()));
    if (!term.general) ASSERT_NE(term.base, nullptr);
    // Alone, the term is its scale times its unit samples.
    if (i >= 40 || term.n == 0) continue;
    std::vector<c64> alone(term.n), unit(term.n);
    // Writing from the term's own index lines up alone[k] with unit[k].
    plan.write({i}, term.index, term.n, alone.data());
    plan.write_unit(i, unit.data());
    double peak = 0, error = 0;
    for (std::size_t k = 0; k < term.n; ++k) {
      const std::complex<double> expected = std::complex<double>(term.scale) * std::complex<double>(unit[k]);
      peak = std::max(peak, std::abs(expected));
      error = std::max(error, std::abs(expected - std::complex<double>(alone[k])));
    }
    // The tolerance is 2^-21, about 4.8e-7 of the term's peak, since multiplying the scale in at a
    // different point rounds differently. A term whose peak is zero must match exactly.
    EXPECT_LE(error, 0x1p-21 * peak) << "term " << i;
  }
}

// A chirp keeps the sum below it whole: a program sees the chirped sequence
// as one waveform, at the root as inside a sum.
TEST(ChirpedSums, PlanHasEachChirpedSumAsOneTerm) {
  auto gauss = std::make_shared<Gaussian>(3.0, 2.0, 0.7f);
  auto rect = std::make_shared<Rect>(0.1, 5.0, 1.0f);
  const EnvPtr inner = EnvPtr(gauss) + rect + (EnvPtr(gauss) >> 10.0);
  const EnvPtr chirped = chirp(inner, 0.01, 0.1, 0.0);
  WaveCache wc(0.5);
  const TermPlan<c64> alone = plan_terms<c64>(*chirped, wc);
  ASSERT_EQ(alone.count(), 1u);
  EXPECT_TRUE(alone.term(0).general);
  // The same chirped sum appears twice around a plain shape: three terms in all, neither merged
  // nor split into the three shapes inside each chirp.
  const TermPlan<c64> within = plan_terms<c64>(*(chirped + (EnvPtr(rect) >> 30.0) + chirped), wc);
  ASSERT_EQ(within.count(), 3u);
  EXPECT_TRUE(within.term(0).general);
  EXPECT_FALSE(within.term(1).general);
  EXPECT_TRUE(within.term(2).general);
  EXPECT_EQ(within.term(0).n, alone.term(0).n);
  EXPECT_EQ(within.term(0).index, alone.term(0).index);
}

// GoogleTest allows no dashes in these names, so drag-align-real becomes drag_align_real. Names
// must remain distinct after the replacement.
INSTANTIATE_TEST_SUITE_P(Graphs, RenderPaths, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = info.param.name;
  for (auto& c : name)
    if (c == '-') c = '_';
  return name;
});

}  // namespace
}  // namespace divu
