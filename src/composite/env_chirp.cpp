#include "composite/env_chirp.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "composite/env_sum.hpp"
#include "core/envelope.hpp"
#include "core/numbers.hpp"
#include "core/phasors.hpp"
#include "core/validate.hpp"

namespace divu {

namespace {

using c64 = std::complex<float>;

// The duration enters the listing of a table in these quanta.
constexpr double DURATION_QUANTUM = 1e-8;
// A table starts this many grid points before the sweep's own first one and
// ends as many after its count: samples placed a point off by how their
// start rounded (a shift applied above or below a node) still find theirs.
constexpr long long TABLE_LEAD = 2;
// Element i of a table: the oscillation at tau = (i - TABLE_LEAD) * r -
// offset from the start of the sweep, where offset is the sweep's sub-grid
// offset.
SamplesPtr<c64> sweep_table(std::size_t n, double r, long long offset_quanta, double f0, double f1,
                            double T) {
  auto out = make_unzeroed_samples<c64>(n);
  const Sweep sweep = Sweep::of(static_cast<double>(TABLE_LEAD), r,
                                static_cast<double>(offset_quanta) * TIME_QUANTUM, f0, f1, T);
  fill_sweep_phasors(out->data(), n, sweep);
  return out;
}

}  // namespace

EnvChirp::EnvChirp(EnvPtr env_, double f0_, double f1_, double phase_)
    : UnaryComposite(std::move(env_), "chirp"), f0(f0_), f1(f1_), phase(phase_) {
  set_parameters();
  seal_sum();
  set_sweep(span_of_env());
  fix_span();
}

EnvChirp::EnvChirp(EnvPtr env_, const Span& env_span, double f0_, double f1_, double phase_)
    : UnaryComposite(std::move(env_), "chirp"), f0(f0_), f1(f1_), phase(phase_) {
  set_parameters();
  seal_sum();
  set_sweep(env_span);
  fix_span();
}

EnvChirp::EnvChirp(const Params& p) : f0(p.f0), f1(p.f1), phase(p.phase) { set_parameters(); }

void EnvChirp::set_parameters() {
  require_keyed("chirp", "f0", f0, TIME_QUANTUM);
  require_keyed("chirp", "f1", f1, TIME_QUANTUM);
  require_finite("chirp", "phase", phase);
  kind = KIND_CHIRP;
  has_step_ = true;
  complex_only_ = true;
  keeps_sums_whole_ = true;
  // The oscillation's samples are unit numbers rounded to float32.
  gain_ = 1 + 0x1p-20;
  rotation_ = library_rotation(phase);
}

void EnvChirp::seal_sum() {
  if (env->kind != KIND_ENV_SUM) return;
  env = EnvSum::sealed_view(std::static_pointer_cast<EnvSum>(env));
  chain_child_ = env.get();
}

Span EnvChirp::span_of_env() const {
  Span c;
  if (!env->quick_span(c)) c = {env->start(), env->end(), true};
  return c;
}

void EnvChirp::set_sweep(const Span& c) {
  const double duration = c.end - c.start;
  // The duration is part of a table's key, and a sweep needs a span.
  if (!(duration >= 0 && duration / DURATION_QUANTUM < MAX_KEY_QUANTA)) {
    throw std::invalid_argument("chirp parameter env must have a finite duration below 9.2e+10.");
  }
  if (duration == 0 && f0 != f1) {
    throw std::invalid_argument("chirp parameter env must have a non-zero duration when f0 and f1 differ.");
  }
  start_ = c.start;
  end_ = c.end;
  swept_ = true;
}

EnvPtr EnvChirp::read(RecordReader& in) {
  Params p{};
  p.fields(in);
  in.claim_references(1);
  return std::make_shared<EnvChirp>(p);
}

void EnvChirp::links_done() {
  // A sum read below a chirp never grows, whoever else lists it.
  if (env->kind == KIND_ENV_SUM) static_cast<EnvSum&>(*env).seal();
  fix_span();
  const Span c = span_of_env();
  try {
    set_sweep(c);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("Serialized envelope has an invalid parameter: ") + e.what());
  }
}

bool EnvChirp::known_span(Span& out) const {
  if (!swept_) return false;
  out = {start_, end_, true};
  return true;
}

EnvPtr EnvChirp::rebuild(std::vector<EnvPtr> children) const {
  return std::make_shared<EnvChirp>(std::move(children.at(0)), f0, f1, phase);
}

EnvPtr EnvChirp::rebuild_spanned(std::vector<EnvPtr> children, const Span& span) const {
  return std::make_shared<EnvChirp>(std::move(children.at(0)), span, f0, f1, phase);
}

void EnvChirp::write_record(RecordWriter& out) const {
  Params p{f0, f1, phase};
  p.fields(out);
}

WaveCache::GridPoint EnvChirp::anchor(const WaveCache& wc, double t) const {
  // A chirp shifts nothing: env starts at start_ + t, placed as a shape is.
  const double a = start_ + t;
  if (!std::isfinite(a)) throw std::runtime_error("Envelope start time is not finite.");
  if (!(std::fabs(a / TIME_QUANTUM) < 9.2e18))
    throw std::runtime_error("Envelope start time is out of range.");
  return wc.place(round_to_nearest(a / TIME_QUANTUM));
}

EntryPtr<c64> EnvChirp::cached_table(WaveCache& wc, long long offset) const {
  const double r = wc.resolution_value;
  const double duration = end_ - start_;
  const std::size_t count = sample_count(duration, r) + 2 * TABLE_LEAD;
  // Everything the elements depend on: the sub-grid offset is the cache's
  // own level, the count the entry's.
  auto key = std::make_shared<const ShapeKey>(
      std::initializer_list<double>{f0, f1, duration, r},
      std::initializer_list<long long>{quantize(f0, TIME_QUANTUM), quantize(f1, TIME_QUANTUM),
                                       quantize(duration, DURATION_QUANTUM)});
  return wc.find_or_make<c64>(label(), offset, EntryKey{key, count}, [&] {
    auto samples = sweep_table(count, r, offset, f0, f1, duration);
    const OperandInfo info = inspect_samples(samples->data(), samples->size());
    return std::make_shared<const CacheEntry<c64>>(CacheEntry<c64>{std::move(samples), info});
  });
}

std::size_t EnvChirp::table_index(const WaveCache::GridPoint& anchor, long long first, std::size_t count,
                                  std::size_t size) {
  const __int128 j = static_cast<__int128>(first) - anchor.index + TABLE_LEAD;
  // Samples of env lie within its span, up to how their starts round.
  if (j < 0 || j > static_cast<__int128>(size) || count > size - static_cast<std::size_t>(j)) {
    throw std::runtime_error("LazyArray cannot be multiplied by other LazyArray with different sizes.");
  }
  return static_cast<std::size_t>(j);
}

void EnvChirp::finish(LazyArray<c64>& lazy, WaveCache& wc, double t) const {
  // A layout's stand-in has no samples to turn.
  if (!lazy.base) return;
  const WaveCache::GridPoint p = anchor(wc, t);
  const auto table = cached_table(wc, p.offset_quanta);
  const std::size_t j = table_index(p, lazy.first, lazy.size(), table->samples->size());
  lazy *= rotation_;
  lazy.factors.push_back({table->samples, j});
  lazy.peak *= table->info.peak;
}

bool EnvChirp::place_step(PlaceState<c64>& s, WaveCache& wc, double t) const {
  // A second factor: the term takes its own time function.
  if (s.factor.table) return false;
  apply_deferred(s);
  // A layout: the oscillation keeps the placement's extent.
  if (s.memo.dry) return true;
  const WaveCache::GridPoint p = anchor(wc, t);
  // One table per sub-grid offset: remembered among the render's shapes,
  // under this node.
  const ShapeMemoKey memo_key{this, p.offset_quanta};
  const CacheEntry<c64>* entry = s.memo.shapes.find(memo_key);
  if (!entry) entry = s.memo.shapes.store(memo_key, cached_table(wc, p.offset_quanta), s.memo.held);
  const std::size_t j = table_index(p, s.p.index, s.p.n, entry->samples->size());
  s.p.scale = s.p.scale * rotation_;
  s.factor.table = entry->samples->data() + j;
  s.factor.finite = entry->info.finite;
  s.factor.peak = entry->info.peak;
  return true;
}

EnvPtr chirp(const EnvPtr& env, double f0, double f1, double phase) {
  require_envelope(env, "chirp");
  // Before the span of env is asked for: a bad number is named whatever env is.
  require_keyed("chirp", "f0", f0, TIME_QUANTUM);
  require_keyed("chirp", "f1", f1, TIME_QUANTUM);
  require_finite("chirp", "phase", phase);
  return std::make_shared<EnvChirp>(env, f0, f1, phase);
}

}  // namespace divu
