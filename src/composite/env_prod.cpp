/*
 * Multiplies a child envelope by a constant real or complex factor, in one template with an
 * instantiation for each. A node is either built around its child and checked at once, or read
 * from a record without one and checked in links_done when the child is linked. When rendering,
 * finish scales a whole lazy array, while place_step folds the factor into a placement's scale.
 * The times overloads fold a second constant into a new node over the same child, leaving this one
 * unchanged.
 */
#include "composite/env_prod.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/envelope.hpp"
#include "core/graph.hpp"
#include "core/validate.hpp"

namespace divu {

namespace {
double factor_magnitude(float f) { return std::fabs(static_cast<double>(f)); }
// Widened first because a magnitude can exceed float32 when both parts fit: 3e38 + 3e38i has
// magnitude about 4.24e38, above the float limit of about 3.40e38.
double factor_magnitude(const std::complex<float>& f) {
  return std::abs(std::complex<double>(f.real(), f.imag()));
}

constexpr const char* TOO_LARGE = "Envelope factor is too large: the samples would overflow float32.";
}  // namespace

template <class T>
EnvProd<T>::EnvProd(EnvPtr env_, T factor_) : UnaryComposite(std::move(env_), "EnvProd"), factor(factor_) {
  // Also refuses a folded product that overflowed float32.
  require_factor(factor);
  kind = KIND_ENV_PROD;
  role_ = Role::factor;
  has_step_ = true;
  complex_only_ = complex_factor;
  gain_ = factor_magnitude(factor);
  fix_span();
  // Products over sums are checked when they are rendered.
  if (overflows()) throw std::invalid_argument(TOO_LARGE);
}

// There is no child to measure yet, so the span and the overflow check wait for links_done.
template <class T>
EnvProd<T>::EnvProd(T factor_) : factor(factor_) {
  require_factor(factor);
  kind = KIND_ENV_PROD;
  role_ = Role::factor;
  has_step_ = true;
  complex_only_ = complex_factor;
  gain_ = factor_magnitude(factor);
}

template <class T>
bool EnvProd<T>::overflows() const {
  // Compared in double, and strictly: a peak of exactly the largest float is accepted.
  return peak_ > static_cast<double>(std::numeric_limits<float>::max());
}

template <class T>
void EnvProd<T>::links_done() {
  fix_span();
  if (overflows())
    throw std::runtime_error(std::string("Serialized envelope has an invalid parameter: ") + TOO_LARGE);
}

template <class T>
EnvPtr EnvProd<T>::rebuild(std::vector<EnvPtr> children) const {
  // Uses only the first child; at() throws on an empty list. The constructor checks the factor
  // against the new child again.
  return std::make_shared<EnvProd<T>>(std::move(children.at(0)), factor);
}

template <class T>
void EnvProd<T>::write_record(RecordWriter& out) const {
  Params p{complex_factor, factor};
  p.fields(out);
}

EnvPtr read_env_prod(RecordReader& in) {
  bool complex = false;
  in.loose_flag(complex);
  EnvPtr prod;
  if (complex) {
    std::complex<float> f;
    in(f);
    prod = std::make_shared<ComplexEnvProd>(f);
  } else {
    float f;
    in(f);
    prod = std::make_shared<RealEnvProd>(f);
  }
  // Claims the one child that links_done needs before it can fix the span.
  in.claim_references(1);
  return prod;
}

template <>
EnvPtr EnvProd<float>::times(float c) const {
  return std::make_shared<EnvProd<float>>(env, factor * c);
}
template <>
EnvPtr EnvProd<std::complex<float>>::times(float c) const {
  return std::make_shared<EnvProd<std::complex<float>>>(
      env, std::complex<float>(factor.real() * c, factor.imag() * c));
}
// A real factor turns complex here: 2 times (0, 1) gives a ComplexEnvProd with factor (0, 2).
template <>
EnvPtr EnvProd<float>::times(const std::complex<float>& c) const {
  return std::make_shared<EnvProd<std::complex<float>>>(
      env, std::complex<float>(factor * c.real(), factor * c.imag()));
}
template <>
EnvPtr EnvProd<std::complex<float>>::times(const std::complex<float>& c) const {
  return std::make_shared<EnvProd<std::complex<float>>>(env, factor * c);
}

EnvPtr make_product(const EnvPtr& env, float c) { return std::make_shared<EnvProd<float>>(env, c); }

EnvPtr make_product(const EnvPtr& env, const std::complex<float>& c) {
  return std::make_shared<EnvProd<std::complex<float>>>(env, c);
}

template <class T>
void EnvProd<T>::finish(LazyArray<float>& lazy, WaveCache&, double) const {
  // Decided at compile time, so a real array times a complex factor is never instantiated.
  if constexpr (complex_factor) {
    refuse_real();
  } else {
    lazy *= factor;
  }
}

template <class T>
void EnvProd<T>::finish(LazyArray<std::complex<float>>& lazy, WaveCache&, double) const {
  lazy *= factor;
}

template <class T>
bool EnvProd<T>::place_step(PlaceState<float>& s, WaveCache&, double) const {
  // With a complex factor this returns false and leaves the placement untouched.
  return scale_placement(s, factor);
}

template <class T>
bool EnvProd<T>::place_step(PlaceState<std::complex<float>>& s, WaveCache&, double) const {
  // Goes through step_placement so that the factor keeps its order after a rotation still waiting.
  return step_placement(s, factor);
}

template class EnvProd<float>;
template class EnvProd<std::complex<float>>;

}  // namespace divu
