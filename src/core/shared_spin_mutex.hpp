#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace divu {

// A readers-writer lock for sections of a few hash lookups: a waiting thread
// spins a while, then yields, and never sleeps in the kernel. Sleeping locks
// put both threads of a decode through the scheduler whenever their short
// sections meet, which costs more than the sections. A waiting writer keeps
// new readers out, so that it is not starved. Meets the standard's
// SharedMutex requirements (for std::unique_lock and std::shared_lock).
class SharedSpinMutex {
 public:
  void lock() {
    for (unsigned spins = 0;; ++spins) {
      std::uint32_t s = state_.load(std::memory_order_relaxed);
      if ((s & ~PENDING) == 0 &&
          state_.compare_exchange_weak(s, WRITER, std::memory_order_acquire, std::memory_order_relaxed))
        return;
      if (!(s & PENDING)) state_.fetch_or(PENDING, std::memory_order_relaxed);
      pause(spins);
    }
  }
  bool try_lock() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    return (s & ~PENDING) == 0 &&
           state_.compare_exchange_strong(s, WRITER, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() { state_.fetch_and(~WRITER, std::memory_order_release); }

  void lock_shared() {
    for (unsigned spins = 0;; ++spins) {
      std::uint32_t s = state_.load(std::memory_order_relaxed);
      if (!(s & (WRITER | PENDING)) &&
          state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;
      pause(spins);
    }
  }
  bool try_lock_shared() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    return !(s & (WRITER | PENDING)) &&
           state_.compare_exchange_strong(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

 private:
  static constexpr std::uint32_t WRITER = 1u << 31;
  static constexpr std::uint32_t PENDING = 1u << 30;

  // A short spin first (the sections are short), then the scheduler's turn
  // for others (the holder may be waiting for a core).
  static void pause(unsigned spins) {
    if (spins < SPINS) {
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
  static constexpr unsigned SPINS = 256;

  // WRITER, PENDING and the count of readers.
  std::atomic<std::uint32_t> state_{0};
};

}  // namespace divu
