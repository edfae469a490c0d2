#include "core/limits.hpp"

#include <stdexcept>
#include <unistd.h>

namespace divu {

namespace {
std::size_t physical_memory_bytes() {
  static const std::size_t bytes = [] {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
  }();
  return bytes;
}
}  // namespace

void check_sample_budget(std::size_t count, std::size_t element_size) {
  if (count > physical_memory_bytes() / element_size) {
    throw SampleAllocationError("Cannot allocate " + std::to_string(count) +
                                " samples: more memory than this machine has.");
  }
}

void check_graph_depth(unsigned depth) {
  if (depth > MAX_GRAPH_DEPTH) {
    throw std::runtime_error("Envelope graph is nested too deeply (more than " +
                             std::to_string(MAX_GRAPH_DEPTH) + " levels).");
  }
}

}  // namespace divu
