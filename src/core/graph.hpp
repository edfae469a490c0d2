#pragma once
#include <functional>

#include "core/abstract_envelope.hpp"

namespace divu {

// Rebuilds the graph below root from the bottom up: `reaches(node)` says
// whether the walk goes through a node to its children (which it then
// rebuilds over the mapped children), and every other node is replaced by
// `leaf(node)`. Shared nodes are mapped once per path, like the recursive
// definition; the walk uses an explicit stack.
EnvPtr map_through(const EnvPtr& root, const std::function<bool(const AbstractEnvelope&)>& reaches,
                   const std::function<EnvPtr(const EnvPtr&)>& leaf);

// The node with its children: every walk that visits a sum's terms in order
// and the nodes below them goes through this, with an explicit stack.
// Calls visit(node) for every term of `root` that is not itself a sum
// (flattening sums nested in sums), in order.
void for_each_term(const AbstractEnvelope& root, const std::function<void(const EnvPtr&)>& visit);

}  // namespace divu
