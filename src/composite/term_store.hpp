#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "composite/replicas.hpp"
#include "core/abstract_envelope.hpp"

namespace divu {

class StoreWriter;

// The terms of one or more sums: an array that only grows. A sum sees the
// first `count` entries; a newer sum made by `+` from a sum that ends at the
// store's end shares the store and extends it, so that a chain of `+` appends
// each term once instead of copying the terms so far.
//
// Readers take no lock. An entry is written before the count that publishes
// it (a release store, read with acquire), entries live in segments of
// growing size that are never reallocated, and an entry never changes while
// a sum that sees it lives. So a reader holding a sum indexes its entries
// while another thread appends. Writers reach the store only through a
// StoreWriter, which holds the store's own mutex: the writers of one store
// take turns, and no writer ever waits for a reader.
//
// A store that align made starts as the train's inputs (Replicas): its
// entries become nodes the first time anything asks for them. Threads asking
// at once each make them and the first to publish wins, so nobody waits.
class TermStore : public std::enable_shared_from_this<TermStore> {
 public:
  TermStore();
  explicit TermStore(std::unique_ptr<const Replicas> replicas);
  TermStore(const TermStore&) = delete;
  TermStore& operator=(const TermStore&) = delete;
  ~TermStore();

  // Entries written and published so far.
  std::size_t size() const { return size_.load(std::memory_order_acquire); }

  // Entry i, for i below a count that a sum published (which orders it after
  // the entry was written).
  const EnvPtr& at(std::size_t i) const {
    if (i < train_size_) return train_terms()[i];
    return slot(i - train_size_);
  }

  // The inputs of the first replicas()->size() entries, when align made them.
  const Replicas* replicas() const { return replicas_.get(); }

  // Sums that read this store: entries past a sum's end may be cut only when
  // that sum is the store's one reader.
  std::size_t holders() const { return holders_.load(std::memory_order_acquire); }
  void hold() { holders_.fetch_add(1, std::memory_order_acq_rel); }
  void release() { holders_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  friend class StoreWriter;

  // Entry train_size_ + j lies in segment k, which holds FIRST << k entries
  // after the FIRST * (2^k - 1) before it.
  static constexpr std::size_t FIRST = 16;
  static constexpr int SEGMENTS = 58;

  static int segment_of(std::size_t i, std::size_t& offset) {
    const std::size_t q = i / FIRST + 1;
    const int k = 63 - __builtin_clzll(q);
    offset = i - FIRST * ((std::size_t{1} << k) - 1);
    return k;
  }
  const EnvPtr& slot(std::size_t i) const {
    std::size_t offset;
    const int k = segment_of(i, offset);
    return segments_[k].load(std::memory_order_relaxed)[offset];
  }
  EnvPtr& writable_slot(std::size_t j);

  // The train's nodes, made at first use.
  const std::vector<EnvPtr>& train_terms() const;

  std::atomic<EnvPtr*> segments_[SEGMENTS] = {};
  std::atomic<std::size_t> size_{0};
  std::atomic<std::size_t> holders_{0};
  std::unique_ptr<const Replicas> replicas_;
  std::size_t train_size_ = 0;
  mutable std::atomic<const std::vector<EnvPtr>*> train_terms_{nullptr};
  std::mutex write_mutex_;
};

// Runs `lock` where a thread may have to wait for another writer. The
// bindings install a hook that gives up the interpreter lock around it, so
// that no thread waits for a lock while holding the interpreter lock; the
// default runs it as it is.
using BlockingHook = void (*)(void (*lock)(void*), void* context);
void set_blocking_hook(BlockingHook hook);

// Locks a writers' mutex: at once when it is free, else through the hook.
void lock_writer(std::mutex& mutex);

// The one way to change a store: holds its writers' mutex for its lifetime.
class StoreWriter {
 public:
  explicit StoreWriter(TermStore& store);
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;
  ~StoreWriter();

  std::size_t size() const { return size_; }
  // Drops the entries from `count` on; they are handed back, to be freed once
  // the lock is given up.
  std::vector<EnvPtr> cut(std::size_t count);
  // Writes an entry past the published ones.
  void push(const EnvPtr& term);
  // Replaces a published entry: only the reader of the serialized form does,
  // on sums nobody else sees yet.
  void replace(std::size_t i, EnvPtr term);
  // Pushes the first `count` terms of a sum, or `other` itself.
  void push_terms(const EnvPtr& other, std::size_t count);
  // Publishes what was pushed; returns the new size.
  std::size_t publish();

 private:
  TermStore& store_;
  std::size_t size_;
};

}  // namespace divu
