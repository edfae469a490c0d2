#pragma once
#include <vector>

#include "core/abstract_envelope.hpp"

namespace divu {

// The child pointers of a composite, in reference order (empty for primitives).
std::vector<EnvPtr*> child_slots(AbstractEnvelope& node);

}  // namespace divu
