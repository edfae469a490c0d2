#pragma once
#include "core/abstract_envelope.hpp"

namespace divu {

// One flat sum of env >> dt[i] (times amp[i]); a sum is replicated term by term.
EnvPtr align(const EnvPtr& env, std::vector<double> dt);
template <typename T>
EnvPtr align(const EnvPtr& env, std::vector<double> dt, std::vector<T> amp);

}  // namespace divu
