#include "composite/replicas.hpp"

#include <algorithm>
#include <utility>

#include "composite/env_prod.hpp"
#include "composite/operators.hpp"

namespace divu {

Replicas::Replicas(std::vector<EnvPtr> bases, std::vector<double> dt)
    : bases_(std::move(bases)), dt_(std::move(dt)) {
  find_span();
}

Replicas::Replicas(std::vector<EnvPtr> bases, std::vector<double> dt, std::vector<float> amp)
    : bases_(std::move(bases)), dt_(std::move(dt)), real_amp_(std::move(amp)), amp_(Amp::real) {
  find_span();
}

Replicas::Replicas(std::vector<EnvPtr> bases, std::vector<double> dt, std::vector<std::complex<float>> amp)
    : bases_(std::move(bases)), dt_(std::move(dt)), complex_amp_(std::move(amp)), amp_(Amp::complex) {
  find_span();
}

void Replicas::find_span() {
  // Term by term in order, with the comparisons of the walk over a sum's
  // terms (which decide what a NaN shift gives): a shift moves its child's
  // span by dt, a product keeps it.
  bool first = true;
  bool complex = amp_ == Amp::complex;
  for (const EnvPtr& base : bases_) {
    Span c{};
    base->known_span(c);
    complex = complex || c.complex;
    for (const double d : dt_) {
      const double s = c.start + d;
      const double e = c.end + d;
      if (first) {
        span_.start = s;
        span_.end = e;
        first = false;
      } else {
        span_.start = std::min(span_.start, s);
        span_.end = std::max(span_.end, e);
      }
    }
  }
  span_.complex = complex;
}

EnvPtr Replicas::make(std::size_t k) const {
  const auto [j, i] = locate(k);
  EnvPtr shifted = shift(bases_[j], dt_[i]);
  switch (amp_) {
    case Amp::real:
      return scale(shifted, real_amp_[i]);
    case Amp::complex:
      return scale(shifted, complex_amp_[i]);
    case Amp::none:
      break;
  }
  return shifted;
}

std::unique_ptr<const Replicas> Replicas::with_bases(
    const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const {
  auto out = std::make_unique<Replicas>(*this);
  for (EnvPtr& base : out->bases_) base = primitive(*base);
  return out;
}

bool Replicas::place(std::size_t k, PlaceState<float>& s, WaveCache& wc, double t) const {
  // A complex product has no real samples: its node refuses before placing.
  if (amp_ == Amp::complex) return false;
  const auto [j, i] = locate(k);
  if (!bases_[j]->place_leaf(s, wc, t + dt_[i])) return false;
  return amp_ == Amp::none || EnvProd<float>::scale_placement(s, real_amp_[i]);
}

bool Replicas::place(std::size_t k, PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const {
  const auto [j, i] = locate(k);
  if (!bases_[j]->place_leaf(s, wc, t + dt_[i])) return false;
  switch (amp_) {
    case Amp::real:
      return EnvProd<float>::scale_placement(s, real_amp_[i]);
    case Amp::complex:
      return EnvProd<std::complex<float>>::scale_placement(s, complex_amp_[i]);
    case Amp::none:
      break;
  }
  return true;
}

}  // namespace divu
