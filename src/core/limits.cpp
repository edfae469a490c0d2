/*
 * Bounds a sample buffer by the machine's total RAM, queried once per process, and hints huge
 * pages for the aligned part of a buffer.
 */
#include "core/limits.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <stdexcept>

namespace divu {

namespace {
std::size_t physical_memory_bytes() {
  static const std::size_t bytes = [] {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGE_SIZE);
    // A failed query becomes the largest size_t, so the budget then only refuses byte counts that
    // would overflow.
    if (pages <= 0 || page_size <= 0) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
  }();
  return bytes;
}
}  // namespace

void check_sample_budget(std::size_t count, std::size_t element_size) {
  // Dividing avoids overflow in count * element_size, which must be nonzero.
  if (count > physical_memory_bytes() / element_size) {
    throw SampleAllocationError("Cannot allocate " + std::to_string(count) +
                                " samples: more memory than this machine has.");
  }
}

void advise_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  // Start rounds up and end down, keeping the advice inside the buffer: bytes 1 to 6 MiB give 2 to
  // 6 MiB.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
  // Advice only: a kernel without transparent huge pages refuses it, and the
  // memory works the same either way.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace divu
