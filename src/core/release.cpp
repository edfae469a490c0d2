#include "core/release.hpp"

#include <vector>

#include "core/abstract_envelope.hpp"

namespace divu {

namespace {

// Trivially destructible, so that it can be read after the list below is gone
// (releases during thread exit).
thread_local bool list_gone = false;

struct PendingReleases {
  std::vector<EnvPtr> nodes;
  bool draining = false;
  ~PendingReleases() { list_gone = true; }
};

thread_local PendingReleases pending;

}  // namespace

void release_later(EnvPtr&& node) noexcept {
  if (!node) return;
  // Another owner keeps the node alive: dropping this share frees nothing.
  // (If a second thread drops its share at the same moment, the node is freed
  // here, one level deep: its own children come back to this list.)
  if (node.use_count() > 1 || list_gone) {
    node.reset();
    return;
  }
  try {
    pending.nodes.push_back(std::move(node));
  } catch (...) {
    node.reset();  // no memory for the list: free it here
    return;
  }
  if (pending.draining) return;
  pending.draining = true;
  while (!pending.nodes.empty()) {
    EnvPtr next = std::move(pending.nodes.back());
    pending.nodes.pop_back();
    next.reset();  // its destructor may push its children
  }
  pending.draining = false;
}

}  // namespace divu
