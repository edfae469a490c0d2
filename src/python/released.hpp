#pragma once
#include <mutex>
#include <utility>

#include "python/pybind11.hpp"

namespace divu {

// Pure C++ work run without the interpreter lock, so that other Python threads
// run meanwhile. Python objects are neither touched nor created inside `work`:
// arguments are converted before, results after. An exception thrown inside
// reaches pybind11 once the interpreter lock is back. Locals are destroyed in
// reverse order, so every lock taken here is given back before the
// interpreter lock is taken again.
template <class Work>
auto without_gil(Work&& work) {
  py::gil_scoped_release release;
  return std::forward<Work>(work)();
}

// The same for work that reads existing envelope graphs: readers take no
// lock (see EnvSum), so a `+=` in another thread never waits for them.
template <class Work>
auto reading_graph(Work&& work) {
  py::gil_scoped_release release;
  return std::forward<Work>(work)();
}

// The same for a render: the cache locks itself for each lookup and insert
// only, so threads sharing a cache render side by side.
template <class Work>
auto rendering(Work&& work) {
  py::gil_scoped_release release;
  return std::forward<Work>(work)();
}

}  // namespace divu
