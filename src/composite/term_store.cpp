/*
 * Keeps the terms of sums in doubling segments behind atomic pointers, after an optional leading
 * run of train inputs that become nodes on first request. A StoreWriter takes the mutex, copies
 * the published size into its own counter and pushes against that counter; the store's count moves
 * only when publish() or cut() stores it. Pushes left unpublished stay outside the count, and the
 * next writer overwrites them. Writer indices are store-wide, so the train's length is subtracted
 * before a slot is looked up.
 */
#include "composite/term_store.hpp"

#include <stdexcept>

#include "core/release.hpp"

namespace divu {

namespace {

void lock_directly(void (*lock)(void*), void* context) { lock(context); }

std::atomic<BlockingHook> blocking_hook{&lock_directly};

}  // namespace

void set_blocking_hook(BlockingHook hook) { blocking_hook.store(hook ? hook : &lock_directly); }

void lock_writer(std::mutex& mutex) {
  if (mutex.try_lock()) return;
  // A lambda without captures converts to the plain function pointer the hook takes, so the mutex
  // has to travel as the context.
  blocking_hook.load()([](void* m) { static_cast<std::mutex*>(m)->lock(); }, &mutex);
}

TermStore::TermStore() = default;

// Needs non-null replicas: their size is read through replicas_, which is initialised first
// because it is declared before train_size_.
TermStore::TermStore(std::unique_ptr<const Replicas> replicas)
    : replicas_(std::move(replicas)), train_size_(replicas_->size()) {
  size_.store(train_size_, std::memory_order_relaxed);
}

TermStore::~TermStore() {
  for (auto& segment : segments_) {
    EnvPtr* entries = segment.load(std::memory_order_relaxed);
    if (!entries) continue;
    const std::size_t n = FIRST << (&segment - segments_);
    for (std::size_t j = 0; j < n; ++j) release_later(std::move(entries[j]));
    delete[] entries;
  }
  if (const std::vector<EnvPtr>* made = train_terms_.load(std::memory_order_relaxed)) {
    auto* nodes = const_cast<std::vector<EnvPtr>*>(made);
    for (auto& e : *nodes) release_later(std::move(e));
    delete nodes;
  }
}

const std::vector<EnvPtr>& TermStore::train_terms() const {
  if (const auto* made = train_terms_.load(std::memory_order_acquire)) return *made;
  // Made here, and published unless another thread was first: nobody waits.
  auto* nodes = new std::vector<EnvPtr>();
  try {
    nodes->reserve(train_size_);
    for (std::size_t k = 0; k < train_size_; ++k) nodes->push_back(replicas_->make(k));
  } catch (...) {
    delete nodes;
    throw;
  }
  const std::vector<EnvPtr>* expected = nullptr;
  // A failed exchange leaves the winner's pointer in expected, so the loser frees its own nodes
  // and returns the published ones.
  if (train_terms_.compare_exchange_strong(expected, nodes, std::memory_order_acq_rel)) return *nodes;
  delete nodes;
  return *expected;
}

EnvPtr& TermStore::writable_slot(std::size_t j) {
  std::size_t offset;
  // With FIRST = 16, j = 50 gives q = 4, hence k = 2 and offset = 50 - 48 = 2.
  const int k = segment_of(j, offset);
  if (k >= SEGMENTS) throw std::length_error("EnvSum has more terms than it can hold.");
  EnvPtr* entries = segments_[k].load(std::memory_order_relaxed);
  if (!entries) {
    entries = new EnvPtr[FIRST << k];
    // Published before any count that covers its entries.
    segments_[k].store(entries, std::memory_order_release);
  }
  return entries[offset];
}

StoreWriter::StoreWriter(TermStore& store) : store_(store) {
  lock_writer(store_.write_mutex_);
  size_ = store_.size_.load(std::memory_order_relaxed);
}

StoreWriter::~StoreWriter() { store_.write_mutex_.unlock(); }

std::vector<EnvPtr> StoreWriter::cut(std::size_t count) {
  std::vector<EnvPtr> cut;
  if (count >= size_) return cut;
  if (count < store_.train_size_) throw std::logic_error("A train's own terms cannot be cut.");
  cut.reserve(size_ - count);
  // Moving out leaves null slots that later pushes fill again; with size 8 and count 5, entries 5
  // to 7 are handed back.
  for (std::size_t i = count; i < size_; ++i)
    cut.push_back(std::move(store_.writable_slot(i - store_.train_size_)));
  size_ = count;
  store_.size_.store(size_, std::memory_order_release);
  return cut;
}

void StoreWriter::push(const EnvPtr& term) {
  store_.writable_slot(size_ - store_.train_size_) = term;
  ++size_;
}

void StoreWriter::push_terms(const EnvPtr& other, std::size_t count) {
  if (!other->sums_children()) {
    push(other);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) push(other->child(i));
}

void StoreWriter::replace(std::size_t i, EnvPtr term) {
  if (i < store_.train_size_) throw std::logic_error("A train's own terms cannot be replaced.");
  EnvPtr old = std::move(store_.writable_slot(i - store_.train_size_));
  store_.writable_slot(i - store_.train_size_) = std::move(term);
  release_later(std::move(old));
}

std::size_t StoreWriter::publish() {
  store_.size_.store(size_, std::memory_order_release);
  return size_;
}

}  // namespace divu
