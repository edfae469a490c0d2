// Sums and caches used by native threads at once, with no interpreter lock to
// keep them apart: appends to one sum from two threads, readers walking and
// rendering it meanwhile, and renders sharing one cache while it is cleared.
// `make sanitize-thread` runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <memory>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "composite/env_sum.hpp"
#include "composite/mix.hpp"
#include "composite/operators.hpp"
#include "core/decode.hpp"
#include "ops/align.hpp"
#include "ops/batch.hpp"
#include "shapes/drag.hpp"
#include "shapes/gaussian.hpp"

namespace divu {
namespace {

EnvPtr pulse(int k) { return std::make_shared<Gaussian>(25.0 * k + 12, 4.0, 1.0f); }

std::vector<float> samples(const EnvPtr& env, WaveCache& wc) {
  auto [t0, wave] = decode_envelope(env, wc);
  const auto& b = std::get<SampleBuffer<float>>(wave);
  return std::vector<float>(b.data, b.data + b.size);
}

TEST(ConcurrentSums, TwoThreadsAppendingToOneSumLoseNoTerm) {
  // A newer sum shares the store, so appends also move the sum to stores of
  // its own while the other thread appends.
  auto s = std::static_pointer_cast<EnvSum>(add(pulse(0), pulse(1)));
  std::vector<EnvPtr> newer;
  constexpr int PER_THREAD = 400;
  auto appender = [&](int first, bool fork) {
    for (int k = 0; k < PER_THREAD; ++k) {
      add_in_place(s, pulse(first + k));
      if (fork && k % 50 == 0) newer.push_back(add(s, pulse(-1)));
    }
  };
  std::thread a(appender, 2, true), b(appender, 2 + PER_THREAD, false);
  a.join();
  b.join();
  ASSERT_EQ(s->child_count(), 2u + 2 * PER_THREAD);
  std::set<const AbstractEnvelope*> seen;
  for (std::size_t i = 0; i < s->child_count(); ++i) seen.insert(s->child(i).get());
  EXPECT_EQ(seen.size(), 2u + 2 * PER_THREAD);
  // Each thread's terms kept their order.
  std::vector<double> starts;
  for (std::size_t i = 0; i < s->child_count(); ++i) starts.push_back(s->child(i)->start());
  std::vector<double> first_thread, second_thread;
  for (double t : starts) {
    const int k = static_cast<int>(std::lround((t + 0.0) / 25.0));
    if (k >= 2 && k < 2 + PER_THREAD) first_thread.push_back(t);
    if (k >= 2 + PER_THREAD) second_thread.push_back(t);
  }
  EXPECT_TRUE(std::is_sorted(first_thread.begin(), first_thread.end()));
  EXPECT_TRUE(std::is_sorted(second_thread.begin(), second_thread.end()));
}

TEST(ConcurrentSums, ReadersSeeAPrefixWhileAWriterAppends) {
  constexpr int TERMS = 300;
  auto s = std::static_pointer_cast<EnvSum>(add(pulse(0), pulse(1)));
  // What a reader may see: the sum with its first n terms, for every n.
  std::vector<std::vector<float>> prefixes;
  {
    WaveCache wc(0.5);
    EnvPtr prefix = add(pulse(0), pulse(1));
    prefixes.push_back(samples(prefix, wc));
    for (int k = 2; k < TERMS; ++k) {
      prefix = add(prefix, pulse(k));
      prefixes.push_back(samples(prefix, wc));
    }
  }
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 2; k < TERMS; ++k) add_in_place(s, pulse(k));
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  WaveCache shared(0.5);
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (true) {
        const bool finished = done.load();
        const std::vector<float> got = samples(s, shared);
        if (std::find(prefixes.begin(), prefixes.end(), got) == prefixes.end()) ++mismatches;
        if (finished) break;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  WaveCache fresh(0.5);
  EXPECT_EQ(samples(s, fresh), prefixes.back());
}

TEST(ConcurrentSums, RendersSharingACacheWhileItIsClearedGetTheirOwnBits) {
  auto drag = std::make_shared<GaussianDRAG>(12.0, 4.0, 0.5f, 0.3, 0.01, 0.0);
  std::vector<EnvPtr> trains;
  for (int k = 0; k < 6; ++k) {
    std::vector<double> dt;
    for (int i = 0; i < 500; ++i) dt.push_back(25.0 * i + 0.125 * k);
    // Half of them mixed: their pulses' tables are shared through the cache.
    EnvPtr train = align(drag, dt);
    trains.push_back(k % 2 ? mix(train, 0.02 + 0.001 * k, 0.1, true) : train);
  }
  std::vector<std::vector<std::complex<float>>> expected;
  for (const auto& t : trains) {
    WaveCache wc(0.5);
    auto [t0, wave] = decode_envelope(t, wc);
    const auto& b = std::get<SampleBuffer<std::complex<float>>>(wave);
    expected.emplace_back(b.data, b.data + b.size);
  }
  WaveCache shared(0.5);
  std::atomic<bool> done{false};
  std::thread clearer([&] {
    while (!done) shared.clear();
  });
  std::atomic<int> mismatches{0};
  const auto errors = run_batch(
      trains.size() * 4, 3,
      [&](std::size_t i) {
        auto [t0, wave] = decode_envelope(trains[i % trains.size()], shared);
        const auto& b = std::get<SampleBuffer<std::complex<float>>>(wave);
        if (std::vector<std::complex<float>>(b.data, b.data + b.size) != expected[i % trains.size()])
          ++mismatches;
      },
      [] { return true; });
  done = true;
  clearer.join();
  for (const auto& e : errors) EXPECT_FALSE(e);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ConcurrentSums, ABatchStopsAtTheFirstErrorAndReportsEveryItemTaken) {
  std::atomic<int> ran{0};
  const auto errors = run_batch(
      100, 2,
      [&](std::size_t i) {
        ++ran;
        if (i == 10) throw std::runtime_error("item 10");
        // Long enough that the stop is seen well before the items run out.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      },
      [] { return true; });
  ASSERT_EQ(errors.size(), 100u);
  EXPECT_TRUE(errors[10]);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(errors[i]);
  EXPECT_LT(ran.load(), 100);
}

}  // namespace
}  // namespace divu
