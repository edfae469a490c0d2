#include "ops/align.hpp"

#include <cmath>
#include <stdexcept>

#include "composite/env_sum.hpp"
#include "core/graph.hpp"

namespace divu {

namespace {
// Replicates every term of env with make(term, i), term by term; sums nested
// in sums (only a hand-made serialized form has them) are flattened.
template <class Make>
EnvPtr replicate(const EnvPtr& env, std::size_t count, Make&& make) {
  require_envelope(env, "align");
  auto sum = std::make_shared<EnvSum>();
  if (env->sums_children()) {
    sum->envs.reserve(env->child_count() * count);
    for_each_term(*env, [&](const EnvPtr& term) {
      for (std::size_t i = 0; i < count; ++i) sum->append(make(term, i));
    });
  } else {
    sum->envs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) sum->append(make(env, i));
  }
  return sum;
}
}  // namespace

EnvPtr align(const EnvPtr& env, const std::vector<double>& dt) {
  return replicate(env, dt.size(), [&](const EnvPtr& e, std::size_t i) { return (*e) >> dt[i]; });
}

template <typename T>
EnvPtr align(const EnvPtr& env, const std::vector<double>& dt, const std::vector<T>& amp) {
  require_envelope(env, "align");
  if (dt.size() != amp.size()) throw std::runtime_error("dt and amp must have the same size.");
  for (const T& a : amp) {
    if (!std::isfinite(std::real(a)) || !std::isfinite(std::imag(a))) {
      throw std::invalid_argument("align amplitudes must be finite and within the float32 range.");
    }
  }
  return replicate(env, dt.size(),
                   [&](const EnvPtr& e, std::size_t i) { return (*((*e) >> dt[i])) * amp[i]; });
}

template EnvPtr align<float>(const EnvPtr&, const std::vector<double>&, const std::vector<float>&);
template EnvPtr align<std::complex<float>>(const EnvPtr&, const std::vector<double>&,
                                           const std::vector<std::complex<float>>&);

}  // namespace divu
