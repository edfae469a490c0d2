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

// Calls visit(term) for every term of the sum `root` that is not itself a
// sum, in order: sums nested in sums are flattened, with an explicit stack.
void for_each_term(const AbstractEnvelope& root, const std::function<void(const EnvPtr&)>& visit);

}  // namespace divu
