#include "composite/env_mix.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace divu {

EnvMix::EnvMix(const EnvPtr& env_, double df, double phase, bool dynamical) : UnaryComposite(env_, "mix") {
  const double end_ = env->end();
  const double start_ = env->start();
  mix_exp = std::make_shared<MixExp>(start_, end_, df, phase, dynamical);
  kind = KIND_ENV_MIX;
  has_step_ = true;
  complex_only_ = true;
  fix_span();
}

EnvMix::EnvMix() {
  kind = KIND_ENV_MIX;
  has_step_ = true;
  complex_only_ = true;
}

EnvMix::~EnvMix() { release_later(std::move(mix_exp)); }

EnvPtr EnvMix::read(RecordReader& in) {
  in.claim_references(2);
  return std::make_shared<EnvMix>();
}

EnvPtr EnvMix::rebuild(std::vector<EnvPtr> children) const {
  return std::make_shared<EnvMix>(children.at(0), mix_exp->df, mix_exp->phase, mix_exp->dynamical);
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
  MixExp::Table fresh;
  lazy.factors.push_back(mix_exp->fold(wc, t, lazy.size(), lazy.scale, fresh));
}

bool EnvMix::place_step(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const {
  // A mix of a mix carries two factors; its own time function handles it.
  if (s.factor.table) return false;
  const MixExp& osc = *mix_exp;
  const auto& key = *osc.features;
  // The table key is (df, duration) in quanta; the features object differs
  // per mix, so the memo is keyed by the two numbers.
  const void* memo_key = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(key[0]));
  const auto* slot = s.memo.tables.find(memo_key, key[1]);
  if (!slot) slot = s.memo.tables.store(memo_key, key[1], osc.cached_table(wc));
  const auto& table = osc.fold(wc, t, s.p.n, s.p.scale, s.factor.fresh, slot->samples);
  s.factor.table = table.get();
  s.factor.finite = s.factor.fresh ? all_finite(table->data(), table->size()) : slot->info.finite;
  return true;
}

}  // namespace divu
