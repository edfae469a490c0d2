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

// The most blocks a chunk holds (of the smallest size).
constexpr std::size_t MOST_BLOCKS = SamplePool::CHUNK_BYTES / SamplePool::MIN_BYTES;

struct Chunk {
  char* base = nullptr;
  std::size_t cls = 0;
  std::size_t used = 0;
  // Blocks not handed out, the next one last.
  std::uint16_t free[MOST_BLOCKS];
  std::size_t free_count = 0;
  // Its place in the list of chunks with room of its size, or of spares.
  Chunk* prev = nullptr;
  Chunk* next = nullptr;
};

// A list threaded through the chunks themselves: joining and leaving it never
// allocates, so that a release cannot fail.
class ChunkList {
 public:
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }
  Chunk* front() const { return head_; }
  void push(Chunk* c) {
    c->prev = nullptr;
    c->next = head_;
    if (head_) head_->prev = c;
    head_ = c;
    ++size_;
  }
  void remove(Chunk* c) {
    if (c->prev)
      c->prev->next = c->next;
    else
      head_ = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    --size_;
  }

 private:
  Chunk* head_ = nullptr;
  std::size_t size_ = 0;
};

// A 2 MiB-aligned mapping of CHUNK_BYTES, with huge pages asked for when
// `huge` (advice only: where the kernel has none, small pages serve the same).
char* map_chunk(bool huge) {
  constexpr std::size_t C = SamplePool::CHUNK_BYTES;
  void* raw = mmap(nullptr, 2 * C, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + C - 1) & ~(std::uintptr_t{C} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + 2 * C;
  if (end > aligned + C) munmap(reinterpret_cast<void*>(aligned + C), end - (aligned + C));
#ifdef MADV_HUGEPAGE
  if (huge) madvise(reinterpret_cast<void*>(aligned), C, MADV_HUGEPAGE);
#else
  (void)huge;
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
    ChunkList& open = open_[cls];
    if (open.empty()) open.push(add_chunk(cls));
    Chunk* chunk = open.front();
    const std::size_t block = chunk->free[--chunk->free_count];
    ++chunk->used;
    ++blocks_;
    if (chunk->free_count == 0) open.remove(chunk);
    return chunk->base + block * SIZES[cls];
  }

  void release(void* p, std::size_t bytes) noexcept {
    const std::size_t cls = class_of(bytes);
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t base = address & ~(std::uintptr_t{SamplePool::CHUNK_BYTES} - 1);
    std::lock_guard<std::mutex> hold(mutex_);
    Chunk* chunk = chunks_.at(base).get();
    ChunkList& open = open_[cls];
    if (chunk->free_count == 0) open.push(chunk);
    chunk->free[chunk->free_count++] = static_cast<std::uint16_t>((address - base) / SIZES[cls]);
    --chunk->used;
    --blocks_;
    if (chunk->used != 0) return;
    --in_use_[cls];
    // An empty chunk is kept, its pages already faulted in, for blocks of any
    // size: a cache cleared and filled again, or a batch of renders, reuses
    // it. Beyond the spares it goes back to the system.
    open.remove(chunk);
    if (spare_.size() < SamplePool::SPARE_CHUNKS) {
      spare_.push(chunk);
      return;
    }
    chunks_.erase(base);
    munmap(reinterpret_cast<void*>(base), SamplePool::CHUNK_BYTES);
  }

  SamplePool::Usage usage() {
    std::lock_guard<std::mutex> hold(mutex_);
    return {chunks_.size(), spare_.size(), blocks_};
  }

 private:
  // Blocks of class cls over the whole chunk, handed out from its start on.
  static void carve(Chunk& chunk, std::size_t cls) {
    chunk.cls = cls;
    const std::size_t count = SamplePool::CHUNK_BYTES / SIZES[cls];
    chunk.free_count = 0;
    for (std::size_t i = count; i-- > 0;) chunk.free[chunk.free_count++] = static_cast<std::uint16_t>(i);
  }

  // A chunk carved for cls: a spare, or a new mapping. Called with the lock
  // held.
  //
  // The first chunk of a size keeps small pages: a huge one would make a
  // few small renders resident as 2 MiB each. A size that needs more chunks
  // is growing, and those take huge pages.
  Chunk* add_chunk(std::size_t cls) {
    if (!spare_.empty()) {
      Chunk* chunk = spare_.front();
      spare_.remove(chunk);
      carve(*chunk, cls);
      ++in_use_[cls];
      return chunk;
    }
    auto chunk = std::make_unique<Chunk>();
    carve(*chunk, cls);
    chunk->base = map_chunk(in_use_[cls] > 0);
    Chunk* raw = chunk.get();
    try {
      chunks_.emplace(reinterpret_cast<std::uintptr_t>(raw->base), std::move(chunk));
    } catch (...) {
      munmap(raw->base, SamplePool::CHUNK_BYTES);
      throw;
    }
    ++in_use_[cls];
    return raw;
  }

  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::unique_ptr<Chunk>> chunks_;
  std::array<ChunkList, CLASSES> open_;
  // Empty chunks, of no class until they are carved again.
  ChunkList spare_;
  // Chunks of each size holding blocks.
  std::array<std::size_t, CLASSES> in_use_{};
  std::size_t blocks_ = 0;
};

// Made when the library loads, before any thread of its own runs: a fork
// while another thread was still making it would leave the child waiting
// for it forever.
[[maybe_unused]] const bool POOL_MADE = (Pool::instance(), true);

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
