/*
 * Runs indexed jobs on short-lived threads plus the caller. The threads claim indices from one
 * shared atomic counter and watch one stop flag, which a throwing job or a false between() sets.
 */
#include "ops/batch.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace divu {

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::exception_ptr> run_batch(std::size_t count, unsigned threads,
                                          const std::function<void(std::size_t)>& work,
                                          const std::function<bool()>& between) {
  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto worker = [&](bool caller) {
    while (!stop.load(std::memory_order_acquire)) {
      if (caller && !between()) {
        stop.store(true, std::memory_order_release);
        break;
      }
      const std::size_t i = next.fetch_add(1, std::memory_order_acq_rel);
      if (i >= count) break;
      try {
        work(i);
      } catch (...) {
        // Each index is claimed once, so no two threads write the same slot and no lock is needed.
        errors[i] = std::current_exception();
        stop.store(true, std::memory_order_release);
      }
    }
  };
  // For 3 items and 8 threads this gives 2, the caller being the third; for 0 items it gives 0.
  const std::size_t others =
      std::min<std::size_t>(std::max(1u, threads), std::max<std::size_t>(count, 1)) - 1;
  std::vector<std::thread> pool;
  pool.reserve(others);
  try {
    for (std::size_t k = 0; k < others; ++k) pool.emplace_back(worker, false);
  } catch (...) {
    // No thread to be had: the ones running and this one do the work.
  }
  worker(true);
  for (auto& t : pool) t.join();
  return errors;
}

}  // namespace divu
