// The graph lock: reads without the interpreter lock hold it shared, appends
// to an existing sum hold it exclusively, and an append tried inside a read of
// the same thread is refused instead of waiting on itself forever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "composite/env_sum.hpp"
#include "core/graph_lock.hpp"
#include "shapes/gaussian.hpp"

namespace divu {
namespace {

std::shared_ptr<EnvSum> as_sum(const EnvPtr& e) { return std::dynamic_pointer_cast<EnvSum>(e); }

EnvPtr pulse(double t0) { return std::make_shared<Gaussian>(t0, 1.0, 1.0f); }

TEST(GraphLockTest, AReadBuildsNewSumsButRefusesToGrowExistingOnes) {
  auto s = as_sum(*pulse(0) + pulse(1));
  {
    GraphRead read;
    GraphRead nested;  // a read inside a read keeps the outer lock
    // New sums, as align, split, copy and the reader build them.
    auto fresh = as_sum(*pulse(2) + pulse(3));
    fresh->append(pulse(4));
    fresh->append_terms_of(*s);
    EXPECT_EQ(fresh->child_count(), 5u);
    // s + x extends the store s ends, += appends in place: both would wait
    // for this thread's own read.
    EXPECT_THROW(*s + pulse(5), std::logic_error);
    EXPECT_THROW(*s += pulse(5), std::logic_error);
    EXPECT_EQ(s->child_count(), 2u);
  }
  EXPECT_FALSE(GraphRead::held());
  *s += pulse(5);
  EXPECT_EQ(s->child_count(), 3u);
}

TEST(GraphLockTest, AnAppendInAnotherThreadWaitsForTheRead) {
  auto s = as_sum(*pulse(0) + pulse(1));
  std::atomic<bool> appended{false};
  std::thread writer;
  {
    GraphRead read;
    writer = std::thread([&] {
      *s += pulse(2);
      appended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(appended.load());
    EXPECT_EQ(s->child_count(), 2u);
  }
  writer.join();
  EXPECT_TRUE(appended.load());
  EXPECT_EQ(s->child_count(), 3u);
}

}  // namespace
}  // namespace divu
