#pragma once
#include <vector>

#include "core/abstract_envelope.hpp"
#include "core/release.hpp"

namespace divu {

// The terms of one or more sums. A sum sees the first `count` entries of its
// store; a newer sum made by `+` from a sum that ends at the store's end
// shares the store and extends it, so that a chain of `+` appends each term
// once instead of copying the terms so far. Entries are never changed or
// removed while two sums share the store, so every sum keeps its terms.
struct TermStore {
  std::vector<EnvPtr> terms;

  TermStore() = default;
  TermStore(const TermStore&) = delete;
  TermStore& operator=(const TermStore&) = delete;
  ~TermStore() {
    for (auto& e : terms) release_later(std::move(e));
  }
};

}  // namespace divu
