#include "composite/env_mix.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace divu {

EnvMix::EnvMix(const EnvPtr& env_, double df, double phase, bool dynamical) : UnaryComposite(env_, "mix") {
  const double end_ = env->end();
  const double start_ = env->start();
  mix_exp = std::make_shared<MixExp>(start_, end_, df, phase, dynamical);
  kind = KIND_ENV_MIX;
  has_step_ = true;
  complex_only_ = true;
  // The phasors are unit numbers rounded to float32.
  gain_ = 1 + 0x1p-20;
  fix_span();
}

EnvMix::EnvMix(const EnvPtr& env_, const Span& env_span, double df, double phase, bool dynamical)
    : UnaryComposite(env_, "mix") {
  mix_exp = std::make_shared<MixExp>(env_span.start, env_span.end, df, phase, dynamical);
  kind = KIND_ENV_MIX;
  has_step_ = true;
  complex_only_ = true;
  // The phasors are unit numbers rounded to float32.
  gain_ = 1 + 0x1p-20;
  fix_span();
}

EnvMix::EnvMix() {
  kind = KIND_ENV_MIX;
  has_step_ = true;
  complex_only_ = true;
  // The phasors are unit numbers rounded to float32.
  gain_ = 1 + 0x1p-20;
}

EnvMix::~EnvMix() { release_later(std::move(mix_exp)); }

EnvPtr EnvMix::read(RecordReader& in) {
  in.claim_references(2);
  return std::make_shared<EnvMix>();
}

EnvPtr EnvMix::rebuild(std::vector<EnvPtr> children) const {
  return std::make_shared<EnvMix>(children.at(0), mix_exp->df, mix_exp->phase, mix_exp->dynamical);
}

EnvPtr EnvMix::rebuild_spanned(std::vector<EnvPtr> children, const Span& span) const {
  return std::make_shared<EnvMix>(children.at(0), span, mix_exp->df, mix_exp->phase, mix_exp->dynamical);
}

const AbstractEnvelope* EnvMix::reference(std::size_t i) const { return i == 0 ? env.get() : mix_exp.get(); }

void EnvMix::set_reference(std::size_t i, EnvPtr node) {
  if (i == 0) {
    UnaryComposite::set_reference(0, std::move(node));
    return;
  }
  if (!node) {
    mix_exp.reset();
    return;
  }
  auto osc = std::dynamic_pointer_cast<MixExp>(node);
  if (!osc) throw std::runtime_error("Serialized EnvMix must reference a MixExp as its second child.");
  mix_exp = std::move(osc);
}

void EnvMix::check_span(const Span& span, bool known) const {
  // Equal within a few ulps of the largest magnitude involved; a time that is
  // not finite matches only itself.
  auto same = [](double a, double b, double scale) {
    if (a == b) return true;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    return std::fabs(a - b) <= 8 * std::numeric_limits<double>::epsilon() * scale;
  };
  const MixExp& osc = *mix_exp;
  const double scale = std::max(
      {std::fabs(span.start), std::fabs(span.end), std::fabs(osc.start_time), std::fabs(osc.end_time)});
  if (!known || !same(span.start, osc.start_time, scale) || !same(span.end, osc.end_time, scale)) {
    throw std::runtime_error("Serialized EnvMix span does not match its envelope.");
  }
}

void EnvMix::finish(LazyArray<std::complex<float>>& lazy, WaveCache& wc, double t) const {
  const MixExp& osc = *mix_exp;
  if (lazy.spread_first) {
    const auto [entry, j] = osc.fold_term(wc, t, *lazy.spread_first, lazy.size(), lazy.scale);
    lazy.factors.push_back({entry->samples, j});
    lazy.peak *= entry->info.peak;
    return;
  }
  osc.fold(wc, t, lazy.size(), lazy.scale);
  const auto table = osc.cached_table(wc, lazy.size());
  lazy.factors.push_back({table->samples, 0});
  lazy.peak *= table->info.peak;
}

bool EnvMix::place_step(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const {
  // A mix of a mix carries two factors; its own time function handles it.
  if (s.factor.table) return false;
  // A layout: the oscillation keeps the placement's extent.
  if (s.memo.dry) return true;
  const MixExp& osc = *mix_exp;
  // The start phasor is left to the sum, which works out many in one pass
  // (see PlaceState::deferred).
  if (s.spread_first) {
    double angle = 0;
    auto [entry, j] = osc.fold_term_angle(wc, t, *s.spread_first, s.p.n, angle);
    rotate_later(s, angle);
    s.factor.table = entry->samples->data() + j;
    s.factor.finite = entry->info.finite;
    s.factor.peak = entry->info.peak;
    s.memo.held.push_back(std::move(entry));
    return true;
  }
  osc.place_table(s, wc, t);
  return true;
}

}  // namespace divu
