#include "core/sample_pool.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace divu {

namespace {

constexpr std::size_t PAGE = 4096;

// Block sizes eight to an octave from MIN_BYTES to MAX_BYTES, whole pages: a
// block wastes at most about a tenth of itself.
constexpr std::size_t PER_OCTAVE = 8;
constexpr std::size_t OCTAVES = 5;
constexpr std::size_t CLASSES = PER_OCTAVE * OCTAVES + 1;

constexpr std::array<std::size_t, CLASSES> class_sizes() {
  // 2^(j/8) in 1/4096ths, rounded up.
  constexpr std::size_t steps[PER_OCTAVE] = {4096, 4467, 4871, 5312, 5793, 6317, 6889, 7512};
  std::array<std::size_t, CLASSES> sizes{};
  for (std::size_t k = 0; k < CLASSES; ++k) {
    const std::size_t exact = (SamplePool::MIN_BYTES << (k / PER_OCTAVE)) / 4096 * steps[k % PER_OCTAVE];
    sizes[k] = (exact + PAGE - 1) / PAGE * PAGE;
  }
  return sizes;
}
constexpr std::array<std::size_t, CLASSES> SIZES = class_sizes();
static_assert(SIZES[CLASSES - 1] == SamplePool::MAX_BYTES, "the last class holds the largest block");

std::size_t class_of(std::size_t bytes) {
  return static_cast<std::size_t>(std::lower_bound(SIZES.begin(), SIZES.end(), bytes) - SIZES.begin());
}

struct Chunk {
  char* base;
  std::size_t cls;
  std::size_t used = 0;
  // Blocks not handed out, the next one last.
  std::vector<std::uint32_t> free;
};

// A 2 MiB-aligned mapping of CHUNK_BYTES with huge pages asked for (advice
// only: where the kernel has none, small pages serve the same).
char* map_chunk() {
  constexpr std::size_t C = SamplePool::CHUNK_BYTES;
  void* raw = mmap(nullptr, 2 * C, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + C - 1) & ~(std::uintptr_t{C} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + 2 * C;
  if (end > aligned + C) munmap(reinterpret_cast<void*>(aligned + C), end - (aligned + C));
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), C, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

class Pool {
 public:
  Pool() {
    // A child forked while another thread held the lock would never get it:
    // the fork waits for it, and both sides let go after.
    pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                   [] { instance().mutex_.unlock(); });
  }

  static Pool& instance() {
    // Never destroyed: vectors released by other static destructors still
    // find it.
    static Pool* pool = new Pool();
    return *pool;
  }

  void* allocate(std::size_t bytes) {
    const std::size_t cls = class_of(bytes);
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Chunk*>& open = open_[cls];
    if (open.empty()) {
      // Room first: a chunk once mapped is always listed.
      open.reserve(1);
      open.push_back(add_chunk(cls));
    }
    Chunk* chunk = open.back();
    const std::uint32_t block = chunk->free.back();
    chunk->free.pop_back();
    ++chunk->used;
    ++blocks_;
    if (chunk->free.empty()) open.pop_back();
    return chunk->base + static_cast<std::size_t>(block) * SIZES[cls];
  }

  void release(void* p, std::size_t bytes) noexcept {
    const std::size_t cls = class_of(bytes);
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t base = address & ~(std::uintptr_t{SamplePool::CHUNK_BYTES} - 1);
    std::lock_guard<std::mutex> hold(mutex_);
    Chunk* chunk = chunks_.at(base).get();
    std::vector<Chunk*>& open = open_[cls];
    if (chunk->free.empty()) open.push_back(chunk);
    chunk->free.push_back(static_cast<std::uint32_t>((address - base) / SIZES[cls]));
    --chunk->used;
    --blocks_;
    // An empty chunk goes back to the system unless it is the last one of
    // its size with room: a cache cleared and filled again keeps that one.
    if (chunk->used == 0 && open.size() > 1) {
      open.erase(std::find(open.begin(), open.end(), chunk));
      chunks_.erase(base);
      munmap(reinterpret_cast<void*>(base), SamplePool::CHUNK_BYTES);
    }
  }

  SamplePool::Usage usage() {
    std::lock_guard<std::mutex> hold(mutex_);
    return {chunks_.size(), blocks_};
  }

 private:
  // Called with the lock held.
  Chunk* add_chunk(std::size_t cls) {
    auto chunk = std::make_unique<Chunk>();
    chunk->cls = cls;
    const std::size_t count = SamplePool::CHUNK_BYTES / SIZES[cls];
    chunk->free.reserve(count);
    // Handed out from the chunk's start on.
    for (std::size_t i = count; i-- > 0;) chunk->free.push_back(static_cast<std::uint32_t>(i));
    chunk->base = map_chunk();
    Chunk* raw = chunk.get();
    try {
      chunks_.emplace(reinterpret_cast<std::uintptr_t>(raw->base), std::move(chunk));
    } catch (...) {
      munmap(raw->base, SamplePool::CHUNK_BYTES);
      throw;
    }
    return raw;
  }

  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::unique_ptr<Chunk>> chunks_;
  std::array<std::vector<Chunk*>, CLASSES> open_;
  std::size_t blocks_ = 0;
};

}  // namespace

bool SamplePool::serves(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  return false;
#else
  return bytes >= MIN_BYTES && bytes <= MAX_BYTES;
#endif
}

void* SamplePool::allocate(std::size_t bytes) { return Pool::instance().allocate(bytes); }

void SamplePool::release(void* p, std::size_t bytes) noexcept { Pool::instance().release(p, bytes); }

SamplePool::Usage SamplePool::usage() { return Pool::instance().usage(); }

}  // namespace divu
