// Lazy arrays and cache keys: the parts of the core that Python cannot reach.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lazy_array.hpp"
#include "core/numbers.hpp"
#include "core/wave_cache.hpp"

namespace divu {
namespace {

using Complex = std::complex<float>;

template <class T>
SamplesPtr<T> ramp(std::size_t n, float first, float step) {
  auto v = std::make_shared<Samples<T>>();
  for (std::size_t i = 0; i < n; ++i) v->push_back(T(first + step * static_cast<float>(i)));
  return v;
}

// Complex test values with a non-zero imaginary part, so that the complex
// product is exercised.
template <class T>
T value(float re, float im);
template <>
float value<float>(float re, float) {
  return re;
}
template <>
Complex value<Complex>(float re, float im) {
  return Complex(re, im);
}

template <class Got, class Want>
void expect_near(const Got& got, const Want& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_LE(std::abs(got[i] - want[i]), 1e-5f * (1.0f + std::abs(want[i]))) << "element " << i;
  }
}

template <class T>
class LazyArrayTest : public ::testing::Test {};

using SampleTypes = ::testing::Types<float, Complex>;
TYPED_TEST_SUITE(LazyArrayTest, SampleTypes);

TYPED_TEST(LazyArrayTest, EvalOfEmptyBaseIsEmpty) {
  using T = TypeParam;
  auto base = std::make_shared<Samples<T>>();
  auto lazy = std::make_shared<LazyArray<T>>(value<T>(3.0f, 1.0f), base, 1.0);
  lazy->factors.push_back({std::make_shared<Samples<T>>(), 0});
  auto out = lazy->eval();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->empty());
  EXPECT_NE(out, base);
}

TYPED_TEST(LazyArrayTest, EvalWritesANewVectorAndLeavesItsInputs) {
  using T = TypeParam;
  auto base = ramp<T>(5, 1.0f, 1.0f);
  auto factor = ramp<T>(5, 0.5f, 0.5f);
  const Samples<T> base_copy = *base, factor_copy = *factor;
  auto lazy = std::make_shared<LazyArray<T>>(value<T>(2.0f, -1.0f), base, 1.0);
  lazy->factors.push_back({factor, 0});

  auto out = lazy->eval();
  EXPECT_NE(out, base);
  EXPECT_EQ(*base, base_copy);
  EXPECT_EQ(*factor, factor_copy);
  std::vector<T> want(5);
  for (std::size_t i = 0; i < 5; ++i) want[i] = base_copy[i] * value<T>(2.0f, -1.0f) * factor_copy[i];
  expect_near(*out, want);
}

// A factor read from an offset: element i of the product takes element
// offset + i of the factor.
TYPED_TEST(LazyArrayTest, FactorReadFromItsOffset) {
  using T = TypeParam;
  auto base = ramp<T>(5, 1.0f, 1.0f);
  auto factor = ramp<T>(8, 0.5f, 0.5f);
  auto lazy = std::make_shared<LazyArray<T>>(value<T>(2.0f, -1.0f), base, 1.0);
  lazy->factors.push_back({factor, 3});
  auto out = lazy->eval();
  std::vector<T> want(5);
  for (std::size_t i = 0; i < 5; ++i) want[i] = (*base)[i] * value<T>(2.0f, -1.0f) * (*factor)[i + 3];
  expect_near(*out, want);
}

TEST(LazyArrayComplex, RealFactorScalesBothParts) {
  auto lazy = std::make_shared<LazyArray<Complex>>(Complex(2.0f, -3.0f), ramp<Complex>(2, 1.0f, 1.0f), 1.0);
  *lazy *= 0.5f;
  EXPECT_EQ(lazy->scale, Complex(1.0f, -1.5f));
}

// ---------------------------------------------------------------------------
// EntryKey
// ---------------------------------------------------------------------------

EntryKey key(std::initializer_list<double> exact, std::initializer_list<long long> shown, std::size_t count) {
  return EntryKey{std::make_shared<const ShapeKey>(exact, shown), count};
}

// The inline rounding that places pulses must be std::llround wherever the
// callers use it (|x| < 2^63): halves away from zero, the largest double
// below 0.5, the edge of exact fractions at 2^52 and 2^53, and random values
// over every magnitude.
// Placing q quanta on a grid of Q quanta is q / Q and q % Q, truncated toward
// zero, whatever shortcut computes it: quotients near whole numbers, the
// edges of the shortcut's range and random values over every magnitude.
TEST(GridPlacement, EqualsIntegerDivision) {
  std::mt19937_64 rng(20261217);
  const std::vector<double> resolutions = {1e-5, 0.1, 0.5,     1.0,     2.0, 0.12345,
                                           3.0,  1e3, 7.77777, 9.44985, 9e13};
  for (double r : resolutions) {
    const WaveCache wc(r);
    ASSERT_TRUE(wc.whole_quanta) << r;
    const long long Q = wc.resolution_quanta;
    std::vector<long long> qs = {0, 1, -1, Q - 1, Q, Q + 1, -Q + 1, -Q, -Q - 1};
    for (long long edge : {(1LL << 52) - 1, 1LL << 52, -(1LL << 52) + 1, -(1LL << 52),
                           9'000'000'000'000'000'000LL, -9'000'000'000'000'000'000LL}) {
      for (long long d = -2; d <= 2; ++d) qs.push_back(edge + d);
    }
    // Where a product by 1/Q rounds to the wrong side of a whole quotient:
    // large quotients beside a multiple of Q (as 3782066664172890 on 9.44985).
    qs.push_back(3782066664172890LL);
    qs.push_back(-3782066664172890LL);
    const long long most = ((1LL << 52) - 1) / Q;
    if (most > 2) {
      std::uniform_int_distribution<long long> high(most / 2, most);
      for (int k = 0; k < 20000; ++k) {
        const long long multiple = high(rng) * Q;
        for (long long d = -1; d <= 1; ++d) {
          qs.push_back(multiple + d);
          qs.push_back(-(multiple + d));
        }
      }
    }
    std::uniform_int_distribution<int> bits(0, 62);
    for (int k = 0; k < 20000; ++k) {
      const long long magnitude = static_cast<long long>(rng() >> (63 - bits(rng)));
      const long long q = (rng() & 1) ? magnitude : -magnitude;
      qs.push_back(q);
      // Just beside a multiple of Q.
      const long long multiple = (q / Q) * Q;
      for (long long d = -1; d <= 1; ++d) qs.push_back(multiple + d);
    }
    for (long long q : qs) {
      const WaveCache::GridPoint p = wc.place(q);
      ASSERT_EQ(p.index, q / Q) << "q=" << q << " Q=" << Q;
      ASSERT_EQ(p.offset_quanta, q % Q) << "q=" << q << " Q=" << Q;
    }
  }
}

TEST(RoundToNearest, EqualsLlround) {
  const double below_half = std::nextafter(0.5, 0.0);
  std::vector<double> xs = {0.0,
                            -0.0,
                            0.5,
                            -0.5,
                            1.5,
                            -1.5,
                            2.5,
                            -2.5,
                            below_half,
                            -below_half,
                            1e-300,
                            4503599627370495.5,
                            -4503599627370495.5,
                            4503599627370496.0,
                            9007199254740993.0,
                            9.2e18,
                            -9.2e18};
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  for (int e = -30; e <= 62; ++e) {
    for (int k = 0; k < 200; ++k) {
      const double x = std::ldexp(mantissa(rng), e);
      xs.push_back(x);
      // A half between two whole numbers, where there is one.
      if (e <= 51) xs.push_back(std::floor(x) + 0.5);
    }
  }
  for (double x : xs) {
    EXPECT_EQ(round_to_nearest(x), std::llround(x)) << x;
    const double up = std::nextafter(x, std::numeric_limits<double>::infinity());
    if (std::fabs(up) < 9.2e18) EXPECT_EQ(round_to_nearest(up), std::llround(up)) << up;
  }
}

// Keys are the parameters' bit patterns: values within a quantum, and -0.0
// against 0.0, are different shapes even where their listed quanta agree;
// the sample count and the listing are part of the key too.
TEST(EntryKeyEquality, ComparesExactValuesCountAndListing) {
  const EntryKey a = key({4.0, 0.3}, {400000, 30000000}, 50);
  EXPECT_TRUE(a == key({4.0, 0.3}, {400000, 30000000}, 50));
  EXPECT_EQ(EntryKey::Hash{}(a), EntryKey::Hash{}(key({4.0, 0.3}, {400000, 30000000}, 50)));
  EXPECT_FALSE(a == key({4.000001, 0.3}, {400000, 30000000}, 50));
  EXPECT_FALSE(a == key({4.0, 0.3}, {400000, 30000000}, 51));
  EXPECT_FALSE(a == key({4.0, 0.3}, {400000, 30000001}, 50));
  EXPECT_FALSE(a == key({0.3, 4.0}, {400000, 30000000}, 50));
  EXPECT_FALSE(key({0.0}, {0}, 2) == key({-0.0}, {0}, 2));
  EXPECT_FALSE(key({1.0}, {1}, 2) == key({1.0, 0.0}, {1}, 2));
}

TEST(EntryKeyEquality, EqualKeysFindOneWaveTableEntry) {
  WaveTable<float> table;
  auto samples = std::make_shared<Samples<float>>(3, 1.0f);
  table.emplace(key({2.0}, {200000}, 3),
                std::make_shared<const CacheEntry<float>>(CacheEntry<float>{samples, {}}));
  auto hit = table.find(key({2.0}, {200000}, 3));
  ASSERT_NE(hit, table.end());
  EXPECT_EQ(hit->second->samples, samples);
  EXPECT_EQ(table.find(key({2.00000001}, {200000}, 3)), table.end());
  EXPECT_EQ(table.find(key({2.0}, {200000}, 4)), table.end());
}

}  // namespace
}  // namespace divu
