// Sums made by chains of + share one term store while each extends the last
// one's end; a sum extended a second time, by + or +=, takes a copy, so no sum
// ever sees another's terms.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "composite/env_sum.hpp"
#include "composite/operators.hpp"
#include "shapes/gaussian.hpp"

namespace divu {
namespace {

std::shared_ptr<EnvSum> as_sum(const EnvPtr& e) { return std::dynamic_pointer_cast<EnvSum>(e); }

// Lists the terms by address, so the tests compare identity, not equal shapes. The raw pointers
// own nothing and serve only while the terms live.
std::vector<const AbstractEnvelope*> terms_of(const EnvSum& s) {
  std::vector<const AbstractEnvelope*> out;
  for (std::size_t i = 0; i < s.child_count(); ++i) out.push_back(s.child(i).get());
  return out;
}

// The fixture keeps its own reference to each term, so a term outlives the sums unless a test
// resets its entry.
class TermStoreTest : public ::testing::Test {
 protected:
  std::vector<EnvPtr> g;
  void SetUp() override {
    for (int k = 0; k < 5; ++k) g.push_back(std::make_shared<Gaussian>(1.0 + k, 1.0, 1.0f));
  }
};

// Three sums of 2, 3 and 4 terms over one store: each sees only its own leading part, so a still
// lists two.
TEST_F(TermStoreTest, PlusExtendsTheStoreOfASumEndingAtItsEnd) {
  auto a = as_sum(add(g[0], g[1]));
  auto b = as_sum(add(a, g[2]));
  auto c = as_sum(add(b, g[3]));
  EXPECT_TRUE(a->shares_terms_with(*b));
  EXPECT_TRUE(b->shares_terms_with(*c));
  EXPECT_EQ(terms_of(*a), (std::vector<const AbstractEnvelope*>{g[0].get(), g[1].get()}));
  EXPECT_EQ(terms_of(*c),
            (std::vector<const AbstractEnvelope*>{g[0].get(), g[1].get(), g[2].get(), g[3].get()}));
}

// After b the store holds three entries while a ends at two, so appending for a would clash with
// b's third term.
TEST_F(TermStoreTest, PlusOnAnOlderSumCopies) {
  auto a = as_sum(add(g[0], g[1]));
  auto b = as_sum(add(a, g[2]));
  auto c = as_sum(add(a, g[3]));
  EXPECT_FALSE(a->shares_terms_with(*c));
  EXPECT_EQ(terms_of(*b), (std::vector<const AbstractEnvelope*>{g[0].get(), g[1].get(), g[2].get()}));
  EXPECT_EQ(terms_of(*c), (std::vector<const AbstractEnvelope*>{g[0].get(), g[1].get(), g[3].get()}));
}

TEST_F(TermStoreTest, IaddOnAnOlderSumTakesAStoreOfItsOwn) {
  auto a = as_sum(add(g[0], g[1]));
  auto b = as_sum(add(a, g[2]));
  // The object stays the same and only its store changes, so holders of a see the new term while b
  // keeps its list.
  EXPECT_EQ(add_in_place(a, g[3]).get(), a.get());
  EXPECT_FALSE(a->shares_terms_with(*b));
  EXPECT_EQ(terms_of(*a), (std::vector<const AbstractEnvelope*>{g[0].get(), g[1].get(), g[3].get()}));
  EXPECT_EQ(terms_of(*b), (std::vector<const AbstractEnvelope*>{g[0].get(), g[1].get(), g[2].get()}));
}

TEST_F(TermStoreTest, IaddAtTheStoreEndAppendsInPlace) {
  auto a = as_sum(add(g[0], g[1]));
  auto b = as_sum(add(a, g[2]));
  // b ends where the store ends, so no copy is needed; a's own count hides the added entry.
  add_in_place(b, g[3]);
  EXPECT_TRUE(a->shares_terms_with(*b));
  EXPECT_EQ(a->child_count(), 2u);
  EXPECT_EQ(terms_of(*b),
            (std::vector<const AbstractEnvelope*>{g[0].get(), g[1].get(), g[2].get(), g[3].get()}));
}

TEST_F(TermStoreTest, EntriesLeftByADroppedSumAreCutAndTheStoreReused) {
  auto a = as_sum(add(g[0], g[1]));
  std::weak_ptr<AbstractEnvelope> left = g[2];
  { auto b = add(a, g[2]); }
  // With b gone and the fixture's reference released, the store shared with a is the only owner
  // left, so expiry of the weak pointer shows exactly when the entry is cut.
  g[2].reset();
  EXPECT_FALSE(left.expired());  // still an entry of the store
  auto c = as_sum(add(a, g[3]));
  EXPECT_TRUE(a->shares_terms_with(*c));
  EXPECT_TRUE(left.expired());
  EXPECT_EQ(terms_of(*c), (std::vector<const AbstractEnvelope*>{g[0].get(), g[1].get(), g[3].get()}));
}

}  // namespace
}  // namespace divu
