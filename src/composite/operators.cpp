// The arithmetic of envelopes, by kind: sums flatten, products and shifts fold.
#include "composite/operators.hpp"

#include <stdexcept>

#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"
#include "core/graph.hpp"

namespace divu {

namespace {

bool is_sum(const AbstractEnvelope& n) { return n.sums_children(); }
// Mirrors the test in mix(): factors and sums are opened, and whatever else is met takes the shift
// itself.
bool reaches_shift(const AbstractEnvelope& n) { return n.is_factor() || n.sums_children(); }

// The products: a real and a complex one share one kind.
template <class Visit>
EnvPtr with_product(const EnvPtr& env, Visit&& visit) {
  // The kind can't tell the two apart, so complex_only() must pick the cast; the static_cast
  // itself checks nothing.
  if (env->complex_only()) return visit(static_cast<const ComplexEnvProd&>(*env));
  return visit(static_cast<const RealEnvProd&>(*env));
}

template <class C>
EnvPtr scaled(const EnvPtr& env, const C& c) {
  require_envelope(env, "*");
  switch (env->kind) {
    case KIND_ENV_SUM:
      // A train stays a train.
      if (EnvPtr train = static_cast<const EnvSum&>(*env).scaled_train(c)) return train;
      return map_through(env, is_sum, [&](const EnvPtr& e) { return scale(e, c); });
    case KIND_ENV_PROD:
      return with_product(env, [&](const auto& prod) { return prod.times(c); });
    default:
      return make_product(env, c);
  }
}

}  // namespace

EnvPtr add(const EnvPtr& a, const EnvPtr& b) {
  require_envelope(a, "+");
  require_envelope(b, "+");
  if (a->kind == KIND_ENV_SUM) return static_cast<const EnvSum&>(*a).plus(b);
  // Here a is one term, but b is flattened: p + (q + r) gives the three terms p, q, r.
  SumBuilder sum;
  sum.append(a);
  sum.append_terms_of(b);
  return sum.build();
}

EnvPtr add_in_place(const EnvPtr& a, const EnvPtr& b) {
  require_envelope(a, "+=");
  require_envelope(b, "+=");
  // The kind is tested before the cast to EnvSum. On this path a is left unchanged, so callers
  // must keep the returned pointer.
  if (a->kind != KIND_ENV_SUM || static_cast<const EnvSum&>(*a).sealed()) return add(a, b);
  std::static_pointer_cast<EnvSum>(a)->grow(b);
  return a;
}

EnvPtr add_constant(const EnvPtr& a, double c) {
  require_envelope(a, "+");
  // Written as a negated equality so that NaN is refused too; -0.0 passes.
  if (!(c == 0.0)) throw std::invalid_argument("Cannot add a non-zero constant to an envelope");
  return a;
}

EnvPtr scale(const EnvPtr& env, float c) { return scaled(env, c); }

EnvPtr scale(const EnvPtr& env, const std::complex<float>& c) { return scaled(env, c); }

EnvPtr shift(const EnvPtr& env, double dt) {
  require_envelope(env, ">>");
  switch (env->kind) {
    case KIND_ENV_SHIFT:
      return static_cast<const EnvShift&>(*env).later(dt);
    case KIND_ENV_SUM:
      // A train stays a train.
      if (EnvPtr train = static_cast<const EnvSum&>(*env).shifted_train(dt)) return train;
      [[fallthrough]];
    case KIND_ENV_PROD:
      // A shift goes below products and into sums, as far down as they reach.
      return map_through(env, reaches_shift, [&](const EnvPtr& e) { return shift(e, dt); });
    default:
      return std::make_shared<EnvShift>(env, dt);
  }
}

}  // namespace divu
