#pragma once
#include "core/abstract_envelope.hpp"

namespace divu {

// Cuts env into one block per window [starts[i], ends[i]]; terms are never cut.
std::shared_ptr<std::vector<EnvPtr>> split(const EnvPtr& env, const std::vector<double>& starts,
                                           const std::vector<double>& ends);

}  // namespace divu
