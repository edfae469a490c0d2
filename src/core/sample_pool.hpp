#pragma once
#include <cstddef>

namespace divu {

// Storage for the sample vectors a cache keeps, from 32 KiB to 1 MiB: blocks
// of a few sizes carved from 2 MiB chunks, which the kernel may back with
// huge pages once a size needs more than one. A cache that grows (a sweep
// keeps one oscillation table per frequency) then takes one page fault per
// 2 MiB instead of one per 4 KiB, which cost several times the table itself;
// and emptied chunks are reused, up to a few, without faulting again.
// Elsewhere the allocator's heap serves, and in builds with AddressSanitizer
// always, so that it checks every access.
//
// Thread-safe; the one lock is held for a few list operations and never
// while waiting for anything else.
class SamplePool {
 public:
  static constexpr std::size_t MIN_BYTES = std::size_t{32} << 10;
  static constexpr std::size_t MAX_BYTES = std::size_t{1} << 20;
  static constexpr std::size_t CHUNK_BYTES = std::size_t{2} << 20;
  // Empty chunks kept for reuse, their pages in place, at most.
  static constexpr std::size_t SPARE_CHUNKS = 16;

  // Whether storage of this size comes from the pool: the same answer for
  // an allocation and its release.
  static bool serves(std::size_t bytes);

  // A block of at least `bytes` (which the pool serves), aligned to 64
  // bytes; throws std::bad_alloc when the system has no memory.
  static void* allocate(std::size_t bytes);
  // Gives back a block from allocate of the same size.
  static void release(void* p, std::size_t bytes) noexcept;

  // For tests: chunks mapped now, how many of them are empty spares, and
  // blocks handed out.
  struct Usage {
    std::size_t chunks;
    std::size_t spares;
    std::size_t blocks;
  };
  static Usage usage();
};

}  // namespace divu
