#include "composite/term_store.hpp"

namespace divu {

void TermStore::make_terms() {
  // Readers may ask from several threads at once: one makes the nodes.
  std::lock_guard<std::mutex> lock(make_mutex_);
  if (made_.load(std::memory_order_relaxed)) return;
  std::vector<EnvPtr> made;
  made.reserve(replicas_->size());
  for (std::size_t k = 0; k < replicas_->size(); ++k) made.push_back(replicas_->make(k));
  terms_ = std::move(made);
  made_.store(true, std::memory_order_release);
}

}  // namespace divu
