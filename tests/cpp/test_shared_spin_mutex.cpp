// The cache's readers-writer lock under native threads: writers alone,
// readers together, and a waiting writer not starved by a stream of readers.
// `make sanitize-thread` runs these under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/shared_spin_mutex.hpp"

namespace divu {
namespace {

TEST(SharedSpinMutex, WritersExcludeEveryoneAndReadersSeeWholeWrites) {
  SharedSpinMutex m;
  // Two halves a writer changes together: a reader must never see them differ.
  long long a = 0, b = 0;
  std::atomic<int> inside_writers{0}, inside_readers{0}, faults{0};
  constexpr int WRITES = 20000, READS = 40000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < WRITES; ++i) {
        std::unique_lock<SharedSpinMutex> hold(m);
        if (inside_writers.fetch_add(1) != 0 || inside_readers.load() != 0) faults.fetch_add(1);
        ++a;
        ++b;
        inside_writers.fetch_sub(1);
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < READS; ++i) {
        std::shared_lock<SharedSpinMutex> hold(m);
        inside_readers.fetch_add(1);
        if (inside_writers.load() != 0 || a != b) faults.fetch_add(1);
        inside_readers.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(a, 2 * WRITES);
  EXPECT_EQ(b, 2 * WRITES);
}

TEST(SharedSpinMutex, ReadersShareTheLock) {
  SharedSpinMutex m;
  std::shared_lock<SharedSpinMutex> first(m);
  // A second reader gets in while the first holds it; a writer does not.
  std::thread other([&] {
    std::shared_lock<SharedSpinMutex> second(m, std::try_to_lock);
    EXPECT_TRUE(second.owns_lock());
    std::unique_lock<SharedSpinMutex> writer(m, std::try_to_lock);
    EXPECT_FALSE(writer.owns_lock());
  });
  other.join();
  first.unlock();
  std::unique_lock<SharedSpinMutex> writer(m, std::try_to_lock);
  EXPECT_TRUE(writer.owns_lock());
}

TEST(SharedSpinMutex, AWaitingWriterGetsInWhileReadersKeepComing) {
  SharedSpinMutex m;
  std::atomic<bool> written{false}, stop{false};
  // Readers that hold the lock a millisecond at a time, staggered: it is
  // hardly ever free of readers unless a waiting writer keeps new ones out.
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::this_thread::sleep_for(std::chrono::microseconds(300 * r));
      while (!stop.load()) {
        std::shared_lock<SharedSpinMutex> hold(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread writer([&] {
    std::unique_lock<SharedSpinMutex> hold(m);
    written.store(true);
  });
  // A starved writer would wait for ever: the readers stop after a while
  // either way, so that the test fails rather than hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!written.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const bool in_time = written.load();
  stop.store(true);
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_TRUE(in_time);
}

}  // namespace
}  // namespace divu
