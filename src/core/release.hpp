#pragma once
#include <memory>

namespace divu {

class AbstractEnvelope;

// Drops one share of a node without recursion: a composite's destructor hands
// its children here, and the outermost release frees them one after another
// from a per-thread list, so that a chain of any length never frees itself
// one stack frame per level.
void release_later(std::shared_ptr<AbstractEnvelope>&& node) noexcept;

}  // namespace divu
