#pragma once
#include <unordered_map>

#include "core/abstract_envelope.hpp"

namespace divu {

// Source primitive -> its copy, for one deep copy: shared primitives stay
// shared in the copy.
using CopyMemo = std::unordered_map<const AbstractEnvelope*, EnvPtr>;

EnvPtr copy_helper(const AbstractEnvelope* node, CopyMemo& memo);

// Deep copy of a composite with a fresh memo.
EnvPtr deep_copy(const AbstractEnvelope& root);

}  // namespace divu
