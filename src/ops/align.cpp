#include "ops/align.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <utility>

#include "composite/env_sum.hpp"
#include "composite/operators.hpp"
#include "composite/replicas.hpp"
#include "core/envelope.hpp"
#include "core/graph.hpp"

namespace divu {

namespace {
// Replicates every term of env with make(term, i), term by term; sums nested
// in sums (only a hand-made serialized form has them) are flattened.
template <class Make>
EnvPtr replicate(const EnvPtr& env, std::size_t count, Make&& make) {
  SumBuilder sum;
  if (env->sums_children()) {
    for_each_term(*env, [&](const EnvPtr& term) {
      for (std::size_t i = 0; i < count; ++i) sum.append(make(term, i));
    });
  } else {
    for (std::size_t i = 0; i < count; ++i) sum.append(make(env, i));
  }
  return sum.build();
}

// The primitives a train repeats, in term order: env itself, or the terms of
// a sum of primitives. Empty when the train is made of nodes at once (other
// kinds fold shifts and factors their own way).
std::vector<EnvPtr> primitive_bases(const EnvPtr& env) {
  std::vector<EnvPtr> bases;
  if (env->is_primitive()) {
    bases.push_back(env);
  } else if (env->sums_children()) {
    bool all = true;
    for_each_term(*env, [&](const EnvPtr& term) {
      all = all && term->is_primitive();
      bases.push_back(term);
    });
    if (!all) bases.clear();
  }
  return bases;
}

// A train of primitives keeps its inputs (see Replicas): no node per pulse.
template <class... Amp>
EnvPtr compact_train(std::vector<EnvPtr>&& bases, std::vector<double>&& dt, Amp&&... amp) {
  return std::make_shared<EnvSum>(
      std::make_unique<const Replicas>(std::move(bases), std::move(dt), std::forward<Amp>(amp)...));
}
}  // namespace

EnvPtr align(const EnvPtr& env, std::vector<double> dt) {
  require_envelope(env, "align");
  auto bases = primitive_bases(env);
  if (!bases.empty() && !dt.empty()) return compact_train(std::move(bases), std::move(dt));
  return replicate(env, dt.size(), [&](const EnvPtr& e, std::size_t i) { return shift(e, dt[i]); });
}

template <typename T>
EnvPtr align(const EnvPtr& env, std::vector<double> dt, std::vector<T> amp) {
  require_envelope(env, "align");
  if (dt.size() != amp.size()) throw std::runtime_error("dt and amp must have the same size.");
  // The largest squared magnitude, and whether every part is finite, in one
  // pass the compiler vectorises.
  double largest_squared = 0;
  bool finite = true;
  for (const T& a : amp) {
    const double re = std::real(a), im = std::imag(a);
    finite = finite & std::isfinite(re) & std::isfinite(im);
    largest_squared = std::max(largest_squared, re * re + im * im);
  }
  if (!finite) throw std::invalid_argument("align amplitudes must be finite and within the float32 range.");
  const double largest = std::sqrt(largest_squared);
  auto bases = primitive_bases(env);
  if (!bases.empty() && !dt.empty()) {
    // Every copy's samples must stay within float32, as a product's must
    // (other kinds are checked by the products they make).
    for (const EnvPtr& base : bases) {
      if (base->peak_bound() * largest > static_cast<double>(std::numeric_limits<float>::max())) {
        throw std::invalid_argument("align amplitudes are too large: the samples would overflow float32.");
      }
    }
    return compact_train(std::move(bases), std::move(dt), std::move(amp));
  }
  return replicate(env, dt.size(),
                   [&](const EnvPtr& e, std::size_t i) { return scale(shift(e, dt[i]), amp[i]); });
}

template EnvPtr align<float>(const EnvPtr&, std::vector<double>, std::vector<float>);
template EnvPtr align<std::complex<float>>(const EnvPtr&, std::vector<double>,
                                           std::vector<std::complex<float>>);

}  // namespace divu
