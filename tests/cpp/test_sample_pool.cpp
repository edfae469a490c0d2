// The pool of sample storage: blocks of every size it serves are aligned,
// whole and apart from each other; emptied chunks go back to the system; and
// threads allocating and releasing at once never share a block.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/sample_pool.hpp"
#include "core/sample_vector.hpp"

namespace divu {
namespace {

struct Block {
  unsigned char* p;
  std::size_t bytes;
  unsigned char mark;
};

// Every byte of the block holds its mark: a block that overlaps another, or
// that is shorter than asked, loses it.
void fill(const Block& b) { std::memset(b.p, b.mark, b.bytes); }
bool intact(const Block& b) {
  return std::all_of(b.p, b.p + b.bytes, [&](unsigned char c) { return c == b.mark; });
}

TEST(SamplePool, ServesTheSizesBetweenItsBounds) {
  EXPECT_FALSE(SamplePool::serves(SamplePool::MIN_BYTES - 1));
  EXPECT_FALSE(SamplePool::serves(SamplePool::MAX_BYTES + 1));
  EXPECT_FALSE(SamplePool::serves(0));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(SamplePool::serves(SamplePool::MIN_BYTES));
  EXPECT_TRUE(SamplePool::serves(SamplePool::MAX_BYTES));
#endif
}

// Sizes at, just below and just past every block size, a few of each, all
// held at once, then released in a shuffled order: the pool ends as it began.
TEST(SamplePool, BlocksAreAlignedWholeAndApart) {
  const SamplePool::Usage before = SamplePool::usage();
  std::vector<Block> held;
  unsigned char mark = 1;
  for (std::size_t bytes = SamplePool::MIN_BYTES; bytes <= SamplePool::MAX_BYTES; bytes += bytes / 9) {
    for (const std::size_t size : {bytes - 1, bytes, bytes + 1}) {
      if (size < SamplePool::MIN_BYTES || size > SamplePool::MAX_BYTES) continue;
      for (int copy = 0; copy < 3; ++copy) {
        Block b{static_cast<unsigned char*>(SamplePool::allocate(size)), size, mark++};
        if (mark == 0) mark = 1;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.p) % 64, 0u) << size;
        fill(b);
        held.push_back(b);
      }
    }
  }
  for (const Block& b : held) EXPECT_TRUE(intact(b)) << b.bytes;
  EXPECT_EQ(SamplePool::usage().blocks, before.blocks + held.size());
  std::shuffle(held.begin(), held.end(), std::mt19937(3));
  for (const Block& b : held) SamplePool::release(b.p, b.bytes);
  EXPECT_EQ(SamplePool::usage().blocks, before.blocks);
}

// Emptied chunks are kept as spares, up to their number, and carved again
// for blocks of another size without a new mapping; the rest go back to the
// system.
TEST(SamplePool, EmptiedChunksAreReusedThenReturned) {
  const std::size_t bytes = 300 << 10;
  const std::size_t per_chunk = SamplePool::CHUNK_BYTES / bytes;
  const SamplePool::Usage before = SamplePool::usage();
  const std::size_t in_use = before.chunks - before.spares;
  std::vector<void*> held;
  const std::size_t many = SamplePool::SPARE_CHUNKS + 5;
  for (std::size_t i = 0; i < many * per_chunk; ++i) held.push_back(SamplePool::allocate(bytes));
  EXPECT_GE(SamplePool::usage().chunks, in_use + many);
  for (void* p : held) SamplePool::release(p, bytes);
  const SamplePool::Usage after = SamplePool::usage();
  EXPECT_EQ(after.spares, SamplePool::SPARE_CHUNKS);
  EXPECT_EQ(after.chunks, in_use + SamplePool::SPARE_CHUNKS);
  // Another size takes the spares first.
  held.clear();
  const std::size_t other = 40 << 10;
  for (std::size_t i = 0; i < 3 * (SamplePool::CHUNK_BYTES / (48 << 10)); ++i)
    held.push_back(SamplePool::allocate(other));
  EXPECT_EQ(SamplePool::usage().chunks, after.chunks);
  for (void* p : held) SamplePool::release(p, other);
}

// Sample vectors of pooled sizes grow, copy and shrink like any vector.
TEST(SamplePool, SampleVectorsOfPooledSizes) {
  Samples<float> v(SamplePool::MIN_BYTES / sizeof(float), 2.0f);
  v.resize(v.size() * 5, 3.0f);
  Samples<float> copy = v;
  copy.resize(10);
  copy.shrink_to_fit();
  EXPECT_EQ(copy.size(), 10u);
  EXPECT_EQ(v[0], 2.0f);
  EXPECT_EQ(v.back(), 3.0f);
  EXPECT_EQ(copy[9], 2.0f);
}

// Threads allocating and releasing at once, each block marked by its thread
// and checked before release.
TEST(SamplePool, ThreadsNeverShareABlock) {
  const SamplePool::Usage before = SamplePool::usage();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::mt19937 rng(static_cast<unsigned>(t));
      std::uniform_int_distribution<std::size_t> size(SamplePool::MIN_BYTES, 200 << 10);
      std::vector<Block> held;
      for (int step = 0; step < 2000; ++step) {
        if (held.size() < 20 && (held.empty() || rng() % 3 != 0)) {
          const std::size_t bytes = size(rng);
          Block b{static_cast<unsigned char*>(SamplePool::allocate(bytes)), bytes,
                  static_cast<unsigned char>(t + 1)};
          fill(b);
          held.push_back(b);
        } else {
          const std::size_t k = rng() % held.size();
          if (!intact(held[k])) ++failures[static_cast<std::size_t>(t)];
          SamplePool::release(held[k].p, held[k].bytes);
          held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
      for (const Block& b : held) {
        if (!intact(b)) ++failures[static_cast<std::size_t>(t)];
        SamplePool::release(b.p, b.bytes);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(SamplePool::usage().blocks, before.blocks);
}

// The child's exit status, or -1 when it has not exited within ten seconds
// (then it is killed): a child stuck on a lock fails instead of hanging.
int exit_status(pid_t child) {
  for (int waited = 0; waited < 10000; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(1000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// A child forked while other threads allocate can allocate in turn: the
// fork never leaves the pool's lock, or its making, taken in the child.
TEST(SamplePool, ForkedChildAllocates) {
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&stop] {
      while (!stop.load()) SamplePool::release(SamplePool::allocate(64 << 10), 64 << 10);
    });
  }
  for (int round = 0; round < 20; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SamplePool::release(SamplePool::allocate(64 << 10), 64 << 10);
      _exit(0);
    }
    EXPECT_EQ(exit_status(child), 0) << "round " << round;
  }
  stop = true;
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace divu
