#include "composite/mix.hpp"

#include "composite/env_sum.hpp"
#include "core/graph.hpp"
#include "core/validate.hpp"

namespace divu {

EnvPtr mix(const EnvPtr& env, double df, double phase, bool dynamical) {
  require_envelope(env, "mix");
  // Checked here too, so that a sum without terms refuses them as well.
  require_keyed("mix", "df", df, TIME_QUANTUM);
  require_finite("mix", "phase", phase);
  // A train stays a train: its pulses' nodes are made when asked for.
  if (env->kind == KIND_ENV_SUM) {
    if (EnvPtr train = static_cast<const EnvSum&>(*env).mixed_train(df, phase, dynamical)) return train;
  }
  return map_through(
      env, [](const AbstractEnvelope& n) { return n.is_factor() || n.sums_children(); },
      [&](const EnvPtr& e) { return std::make_shared<EnvMix>(e, df, phase, dynamical); });
}

}  // namespace divu
