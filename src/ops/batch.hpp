#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace divu {

// The cores this process may run on (at least 1).
unsigned usable_cores();

// Runs work(i) for every i in [0, count) on `threads` native threads made for
// this call (the calling thread is one of them; never more threads than
// items), taking the items in order. between() runs on the calling thread
// before each item it takes; returning false stops the batch. An item that
// throws stops the batch too: items not taken yet are skipped, items taken
// finish. Returns each item's exception (null where it succeeded or was
// skipped) once every thread has stopped.
std::vector<std::exception_ptr> run_batch(std::size_t count, unsigned threads,
                                          const std::function<void(std::size_t)>& work,
                                          const std::function<bool()>& between);

}  // namespace divu
