#pragma once
#include "composite/env_mix.hpp"
#include "composite/mix_exp.hpp"

namespace divu {

// env · exp(i(-2π·df·t + phase)); reaches through sums and products, and
// wraps everything else in an EnvMix.
EnvPtr mix(const EnvPtr& env, double df, double phase, bool dynamical);

}  // namespace divu
