#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "composite/replicas.hpp"
#include "core/abstract_envelope.hpp"
#include "core/release.hpp"

namespace divu {

// The terms of one or more sums. A sum sees the first `count` entries of its
// store; a newer sum made by `+` from a sum that ends at the store's end
// shares the store and extends it, so that a chain of `+` appends each term
// once instead of copying the terms so far. Entries are never changed or
// removed while two sums share the store, so every sum keeps its terms.
//
// A store that align made starts as the train's inputs (Replicas): its
// entries become nodes the first time anything asks for them.
class TermStore {
 public:
  TermStore() = default;
  explicit TermStore(std::unique_ptr<const Replicas> replicas)
      : replicas_(std::move(replicas)), made_(false) {}
  TermStore(const TermStore&) = delete;
  TermStore& operator=(const TermStore&) = delete;
  ~TermStore() {
    for (auto& e : terms_) release_later(std::move(e));
  }

  // The entries as nodes, made first when they are still a train's inputs.
  std::vector<EnvPtr>& terms() {
    if (!made_.load(std::memory_order_acquire)) make_terms();
    return terms_;
  }
  const std::vector<EnvPtr>& terms() const { return const_cast<TermStore*>(this)->terms(); }

  // The inputs of the first replicas()->size() entries, when align made them.
  const Replicas* replicas() const { return replicas_.get(); }

 private:
  void make_terms();

  std::vector<EnvPtr> terms_;
  std::unique_ptr<const Replicas> replicas_;
  std::atomic<bool> made_{true};
  std::mutex make_mutex_;
};

}  // namespace divu
