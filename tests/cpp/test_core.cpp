// Lazy arrays and cache keys: the parts of the core that Python cannot reach.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lazy_array.hpp"
#include "core/wave_cache.hpp"

namespace divu {
namespace {

using Complex = std::complex<float>;

template <class T>
std::shared_ptr<std::vector<T>> ramp(std::size_t n, float first, float step) {
  auto v = std::make_shared<std::vector<T>>();
  for (std::size_t i = 0; i < n; ++i) v->push_back(T(first + step * static_cast<float>(i)));
  return v;
}

// Complex test values with a non-zero imaginary part, so that the complex
// product is exercised.
template <class T>
T value(float re, float im);
template <>
float value<float>(float re, float) { return re; }
template <>
Complex value<Complex>(float re, float im) { return Complex(re, im); }

template <class T>
void expect_near(const std::vector<T>& got, const std::vector<T>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_LE(std::abs(got[i] - want[i]), 1e-5f * (1.0f + std::abs(want[i]))) << "element " << i;
  }
}

template <class T>
class LazyArrayTest : public ::testing::Test {};

using SampleTypes = ::testing::Types<float, Complex>;
TYPED_TEST_SUITE(LazyArrayTest, SampleTypes);

TYPED_TEST(LazyArrayTest, FoldingDifferentSizesThrowsAndChangesNothing) {
  using T = TypeParam;
  for (auto [n_this, n_other] : {std::pair<std::size_t, std::size_t>{11, 10}, {10, 11}}) {
    auto base = ramp<T>(n_this, 1.0f, 0.5f);
    auto factor = ramp<T>(n_this + 3, 2.0f, 0.25f);
    auto other_base = ramp<T>(n_other, -1.0f, 0.125f);
    auto other_factor = ramp<T>(n_other, 3.0f, 1.0f);
    const std::vector<T> base_copy = *base, other_base_copy = *other_base;

    auto self = std::make_shared<LazyArray<T>>(value<T>(2.0f, 1.0f), base);
    self->factors.push_back(factor);
    auto other = std::make_shared<LazyArray<T>>(value<T>(3.0f, -0.5f), other_base);
    other->factors.push_back(other_factor);

    try {
      *self *= other;
      FAIL() << "folding " << n_other << " samples into " << n_this << " did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "LazyArray cannot be multiplied by other LazyArray with different sizes.");
    }

    EXPECT_EQ(self->scale, value<T>(2.0f, 1.0f));
    EXPECT_EQ(self->base, base);
    EXPECT_EQ(*self->base, base_copy);
    ASSERT_EQ(self->factors.size(), 1u);
    EXPECT_EQ(self->factors[0], factor);

    EXPECT_EQ(other->scale, value<T>(3.0f, -0.5f));
    EXPECT_EQ(other->base, other_base);
    EXPECT_EQ(*other->base, other_base_copy);
    ASSERT_EQ(other->factors.size(), 1u);
    EXPECT_EQ(other->factors[0], other_factor);
  }
}

TYPED_TEST(LazyArrayTest, FoldingEqualSizesMultipliesElementwise) {
  using T = TypeParam;
  const std::size_t n = 7;
  auto base = ramp<T>(n, 1.0f, 0.5f);
  auto factor = ramp<T>(n + 2, -2.0f, 0.75f);  // factors may be longer than the base
  auto other_base = ramp<T>(n, 0.25f, 0.125f);
  auto other_f1 = ramp<T>(n, 3.0f, -1.0f);
  auto other_f2 = ramp<T>(n, 0.5f, 0.5f);
  for (auto& x : *other_f2) x = x * value<T>(1.0f, 0.5f);

  auto self = std::make_shared<LazyArray<T>>(value<T>(2.0f, 1.0f), base);
  self->factors.push_back(factor);
  auto other = std::make_shared<LazyArray<T>>(value<T>(-0.5f, 0.25f), other_base);
  other->factors = {other_f1, other_f2};

  const auto self_before = self->eval();
  const auto other_before = other->eval();

  auto result = (*self *= other);
  EXPECT_EQ(result, self);

  // The folded-in array is untouched; its vectors are now shared by both.
  EXPECT_EQ(other->scale, value<T>(-0.5f, 0.25f));
  EXPECT_EQ(other->base, other_base);
  EXPECT_EQ(other->factors, (std::vector<std::shared_ptr<std::vector<T>>>{other_f1, other_f2}));
  EXPECT_EQ(*other->eval(), *other_before);

  EXPECT_EQ(self->base, base);
  EXPECT_EQ(self->factors,
            (std::vector<std::shared_ptr<std::vector<T>>>{factor, other_base, other_f1, other_f2}));
  EXPECT_EQ(self->scale, value<T>(2.0f, 1.0f) * value<T>(-0.5f, 0.25f));

  std::vector<T> product(n);
  for (std::size_t i = 0; i < n; ++i) product[i] = (*self_before)[i] * (*other_before)[i];
  expect_near(*self->eval(), product);
}

TYPED_TEST(LazyArrayTest, EvalOfEmptyBaseIsEmpty) {
  using T = TypeParam;
  auto base = std::make_shared<std::vector<T>>();
  auto lazy = std::make_shared<LazyArray<T>>(value<T>(3.0f, 1.0f), base);
  lazy->factors.push_back(std::make_shared<std::vector<T>>());
  auto out = lazy->eval();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->empty());
  EXPECT_NE(out, base);
}

TYPED_TEST(LazyArrayTest, EvalWritesANewVectorAndLeavesItsInputs) {
  using T = TypeParam;
  auto base = ramp<T>(5, 1.0f, 1.0f);
  auto factor = ramp<T>(5, 0.5f, 0.5f);
  const std::vector<T> base_copy = *base, factor_copy = *factor;
  auto lazy = std::make_shared<LazyArray<T>>(value<T>(2.0f, -1.0f), base);
  lazy->factors.push_back(factor);

  auto out = lazy->eval();
  EXPECT_NE(out, base);
  EXPECT_EQ(*base, base_copy);
  EXPECT_EQ(*factor, factor_copy);
  std::vector<T> want(5);
  for (std::size_t i = 0; i < 5; ++i) want[i] = base_copy[i] * value<T>(2.0f, -1.0f) * factor_copy[i];
  expect_near(*out, want);
}

TEST(LazyArrayComplex, RealFactorScalesBothParts) {
  auto lazy = std::make_shared<LazyArray<Complex>>(Complex(2.0f, -3.0f), ramp<Complex>(2, 1.0f, 1.0f));
  *lazy *= 0.5f;
  EXPECT_EQ(lazy->scale, Complex(1.0f, -1.5f));
}

// ---------------------------------------------------------------------------
// EnvFeature
// ---------------------------------------------------------------------------

EnvFeature key(std::vector<long long> v) {
  return EnvFeature{std::make_shared<std::vector<long long>>(std::move(v))};
}

std::uint64_t hash_of(const EnvFeature& k) {
  return static_cast<std::uint64_t>(EnvFeature::Hash{}(k));
}

TEST(EnvFeatureHash, OneElementHashesToItself) {
  EXPECT_EQ(hash_of(key({0})), 0u);
  EXPECT_EQ(hash_of(key({42})), 42u);
  EXPECT_EQ(hash_of(key({2000000})), 2000000u);
  EXPECT_EQ(hash_of(key({-1})), 0xffffffffffffffffull);
  EXPECT_EQ(hash_of(key({-30000})), static_cast<std::uint64_t>(-30000ll));
}

TEST(EnvFeatureHash, TwoElementsFollowTheMixingFormula) {
  // h = v0; h ^= (h << 6) + (h >> 2) + 0x9e3779b97f4a7c15 + v1, in 64-bit arithmetic.
  // {1, 2}:      64 + 0 + 0x9e3779b97f4a7c15 + 2 = 0x9e3779b97f4a7c57; ^ 1 -> ...7c56
  EXPECT_EQ(hash_of(key({1, 2})), 0x9e3779b97f4a7c56ull);
  // {0x100, 3}:  0x4000 + 0x40 + 0x9e3779b97f4a7c15 + 3 = 0x9e3779b97f4abc58; ^ 0x100 -> ...bd58
  EXPECT_EQ(hash_of(key({0x100, 3})), 0x9e3779b97f4abd58ull);
  // {-1, 0}:     0xffffffffffffffc0 + 0x3fffffffffffffff wraps to 0x3fffffffffffffbf,
  //              + 0x9e3779b97f4a7c15 = 0xde3779b97f4a7bd4; ^ 0xffffffffffffffff
  EXPECT_EQ(hash_of(key({-1, 0})), 0x21c8864680b5842bull);
  // The order of the elements matters.
  EXPECT_NE(hash_of(key({1, 2})), hash_of(key({2, 1})));
}

TEST(EnvFeatureHash, FreeFunctionAgreesWithTheFunctor) {
  const std::vector<long long> v{200000, 1, -7};
  EXPECT_EQ(feature_hash(v), hash_of(key(v)));
}

TEST(EnvFeatureEquality, ComparesValuesNotPointers) {
  const EnvFeature a = key({100000, 5});
  const EnvFeature b = key({100000, 5});
  ASSERT_NE(a.features, b.features);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(hash_of(a), hash_of(b));
  EXPECT_FALSE(a == key({5, 100000}));
  EXPECT_FALSE(a == key({100000, 6}));
  EXPECT_FALSE(key({1}) == key({1, 0}));
  EXPECT_FALSE(key({1, 0}) == key({1}));
}

TEST(EnvFeatureEquality, EqualValuesFindOneWaveTableEntry) {
  WaveTable<float> table;
  auto samples = std::make_shared<std::vector<float>>(3, 1.0f);
  table.emplace(key({200000}), samples);
  auto hit = table.find(key({200000}));
  ASSERT_NE(hit, table.end());
  EXPECT_EQ(hit->second, samples);
  EXPECT_EQ(table.find(key({200001})), table.end());
  EXPECT_EQ(table.find(key({200000, 0})), table.end());
}

}  // namespace
}  // namespace divu
