#include "composite/replicas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "composite/env_prod.hpp"
#include "composite/mix.hpp"
#include "composite/mix_exp.hpp"
#include "composite/operators.hpp"
#include "core/envelope.hpp"
#include "core/phasors.hpp"
#include "core/sample_vector.hpp"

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

Replicas::Replicas(const Replicas& train, double df, double phase, bool dynamical) : Replicas(train) {
  Span c{};
  bases_[0]->known_span(c);
  mix_ = std::make_shared<const MixExp>(c.start + dt_[0], c.end + dt_[0], df, phase, dynamical);
  span_.complex = true;
}

bool Replicas::mixable() const {
  if (mix_) return false;
  for (const EnvPtr& base : bases_) {
    Span c{};
    base->known_span(c);
    // The spans of the pulses' shifts, as their nodes work them out.
    for (const double d : dt_) {
      if (!MixExp::listable(c.start + d, c.end + d)) return false;
    }
  }
  return true;
}

std::unique_ptr<const Replicas> Replicas::shifted(double dt) const {
  // Below the mix, a shift would move the pulses under their oscillations.
  if (mix_) return nullptr;
  std::vector<double> moved(dt_);
  // A shift of a shift adds the two, as EnvShift::later does.
  for (double& d : moved) d = d + dt;
  switch (amp_) {
    case Amp::real:
      return std::make_unique<const Replicas>(bases_, std::move(moved), real_amp_);
    case Amp::complex:
      return std::make_unique<const Replicas>(bases_, std::move(moved), complex_amp_);
    case Amp::none:
      break;
  }
  return std::make_unique<const Replicas>(bases_, std::move(moved));
}

// The factors of the products c makes of the terms, as EnvProd::times and
// make_product form them.
std::unique_ptr<const Replicas> Replicas::scaled(float c) const {
  switch (amp_) {
    case Amp::real: {
      std::vector<float> amp(real_amp_);
      for (float& a : amp) a = a * c;
      return with_amps(std::move(amp));
    }
    case Amp::complex: {
      std::vector<std::complex<float>> amp(complex_amp_);
      for (auto& a : amp) a = std::complex<float>(a.real() * c, a.imag() * c);
      return with_amps(std::move(amp));
    }
    case Amp::none:
      break;
  }
  return with_amps(std::vector<float>(dt_.size(), c));
}

std::unique_ptr<const Replicas> Replicas::scaled(const std::complex<float>& c) const {
  std::vector<std::complex<float>> amp;
  switch (amp_) {
    case Amp::real:
      amp.reserve(real_amp_.size());
      for (const float a : real_amp_) amp.emplace_back(a * c.real(), a * c.imag());
      break;
    case Amp::complex:
      amp = complex_amp_;
      for (auto& a : amp) a = a * c;
      break;
    case Amp::none:
      amp.assign(dt_.size(), c);
      break;
  }
  return with_amps(std::move(amp));
}

// This train with other amplitudes, its mix kept; null unless every product
// is surely one its node accepts (finite, far from overflowing float32), so
// that a product the nodes refuse is refused as it always was.
template <class A>
std::unique_ptr<const Replicas> Replicas::with_amps(std::vector<A> amp) const {
  double largest = 0;
  bool finite = true;
  for (const A& a : amp) {
    const double re = std::real(a), im = std::imag(a);
    finite = finite & std::isfinite(re) & std::isfinite(im);
    largest = std::max(largest, std::fabs(re) + std::fabs(im));
  }
  if (!finite) return nullptr;
  for (const EnvPtr& base : bases_) {
    if (!(base->peak_bound() * largest < 0x1p-4 * static_cast<double>(std::numeric_limits<float>::max())))
      return nullptr;
  }
  auto out = std::make_unique<Replicas>(bases_, dt_, std::move(amp));
  out->mix_ = mix_;
  out->span_.complex = out->span_.complex || mix_ != nullptr;
  return out;
}

EnvPtr Replicas::make(std::size_t k) const {
  EnvPtr term = unmixed(k);
  return mix_ ? mix(term, mix_->df, mix_->phase, mix_->dynamical) : term;
}

EnvPtr Replicas::unmixed(std::size_t k) const {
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

template <class T>
std::size_t Replicas::place_run(std::size_t first, PlacementBatch<T>& batch, WaveCache& wc, double t) const {
  constexpr bool real = std::is_same<T, float>::value;
  // A complex product has no real samples: its node refuses before placing.
  // Mixed pulses carry more than a placement.
  if ((real && amp_ == Amp::complex) || mix_) return 0;
  const std::size_t total = run_end(first, batch.most);
  if (first >= total) return 0;
  if constexpr (!real) {
    if (std::any_of(bases_.begin(), bases_.end(),
                    [](const EnvPtr& b) { return static_cast<const Envelope&>(*b).rotates(); })) {
      return place_turning(first, batch, wc, t);
    }
  }
  batch.parts.reserve(batch.parts.size() + (total - first));
  batch.infos.reserve(batch.infos.size() + (total - first));
  // One state for the run: every placement sets each field it uses.
  PlaceState<T> s{batch.memo};
  for (std::size_t k = first; k < total; ++k) {
    const auto [j, i] = locate(k);
    if (!static_cast<const Envelope&>(*bases_[j]).place_cached(s, wc, t + dt_[i])) return k - first;
    // The product's step, as its node applies it.
    if (amp_ == Amp::real) {
      EnvProd<float>::scale_placement(s, real_amp_[i]);
    } else if constexpr (!real) {
      if (amp_ == Amp::complex) EnvProd<std::complex<float>>::scale_placement(s, complex_amp_[i]);
    }
    batch.parts.push_back(s.p);
    batch.infos.push_back(s.info);
  }
  return total - first;
}

std::size_t Replicas::place_turning(std::size_t first, PlacementBatch<std::complex<float>>& batch,
                                    WaveCache& wc, double t) const {
  using C = std::complex<float>;
  const std::size_t total = run_end(first, batch.most);
  const std::size_t from = batch.parts.size();
  batch.parts.reserve(from + (total - first));
  batch.infos.reserve(batch.infos.size() + (total - first));
  // Each pulse is placed at its amplitude, and its rotation is put aside:
  // the rotations of a chunk of pulses are then worked out in one pass, and
  // each scale becomes amplitude * rotation * the product's factor, in the
  // order the nodes apply them one pulse at a time. Chunks keep the scratch
  // small, whatever the train's length.
  enum : std::uint8_t { FIXED, STILL, TURNING };
  constexpr std::size_t CHUNK = 512;
  std::uint8_t kind[CHUNK];
  C rotation[CHUNK];
  double angle[CHUNK];
  C turned[CHUNK];
  PlaceState<C> s{batch.memo};
  std::size_t placed = 0;
  bool stopped = false;
  while (!stopped && first + placed < total) {
    const std::size_t c0 = placed;
    std::size_t m = 0;
    bool turning = false;
    for (; m < CHUNK && first + placed < total; ++m, ++placed) {
      const auto [j, i] = locate(first + placed);
      const auto& base = static_cast<const Envelope&>(*bases_[j]);
      if (!base.place_cached<C, false>(s, wc, t + dt_[i])) {
        stopped = true;
        break;
      }
      C still(1.0f, 0.0f);
      double a = 0.0;
      std::uint8_t how = FIXED;
      if (base.rotates()) {
        how = base.still_or_angle(s.start, still, a) ? STILL : TURNING;
        turning = turning || how == TURNING;
      }
      kind[m] = how;
      rotation[m] = still;
      angle[m] = a;
      batch.parts.push_back(s.p);
      batch.infos.push_back(s.info);
    }
    if (turning) fill_rotations(turned, angle, m);
    for (std::size_t q = 0; q < m; ++q) {
      const auto [j, i] = locate(first + c0 + q);
      C& scale = batch.parts[from + c0 + q].scale;
      if (kind[q] != FIXED) scale = scale * (kind[q] == TURNING ? turned[q] : rotation[q]);
      if (amp_ == Amp::real) {
        scale_by(scale, real_amp_[i]);
      } else if (amp_ == Amp::complex) {
        scale = scale * complex_amp_[i];
      }
    }
  }
  return placed;
}

std::size_t Replicas::place_mixed(std::size_t first, std::size_t most, RenderMemo<std::complex<float>>& memo,
                                  std::vector<PlaceState<std::complex<float>>>& out, WaveCache& wc,
                                  double t) const {
  using C = std::complex<float>;
  if (!mix_) return 0;
  const std::size_t total = run_end(first, most);
  Span c{};
  std::size_t spanned = bases_.size();
  for (std::size_t k = first; k < total; ++k) {
    const auto [j, i] = locate(k);
    const auto& base = static_cast<const Envelope&>(*bases_[j]);
    // The steps of the node mix() made, innermost first: the pulse, its
    // oscillation (sampled at t, over the pulse's shifted span), its amplitude.
    // Made in place: a copy per pulse cost a tenth of its placing.
    PlaceState<C>& s = out.emplace_back(memo);
    if (!base.place_complex_leaf(s, wc, t + dt_[i])) {
      out.pop_back();
      return k - first;
    }
    // A layout: the oscillation keeps the placement's extent.
    if (!memo.dry) {
      if (spanned != j) {
        base.known_span(c);
        spanned = j;
      }
      const double start = c.start + dt_[i], end = c.end + dt_[i];
      if (!mix_->place_held_table(s, wc, t, mix_->table_key(start, end, s.p.n), start)) {
        // A table new to this render: the pulse's own oscillation checks and
        // finds it.
        std::make_shared<const MixExp>(start, end, mix_->df, mix_->phase, mix_->dynamical)
            ->place_table(s, wc, t);
      }
    }
    if (amp_ == Amp::real) {
      EnvProd<float>::step_placement(s, real_amp_[i]);
    } else if (amp_ == Amp::complex) {
      EnvProd<C>::step_placement(s, complex_amp_[i]);
    }
  }
  return total - first;
}

template std::size_t Replicas::place_run<float>(std::size_t, PlacementBatch<float>&, WaveCache&,
                                                double) const;
template std::size_t Replicas::place_run<std::complex<float>>(std::size_t,
                                                              PlacementBatch<std::complex<float>>&,
                                                              WaveCache&, double) const;

}  // namespace divu
