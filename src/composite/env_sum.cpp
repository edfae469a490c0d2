#include "composite/env_sum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <stdexcept>

#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/mix.hpp"
#include "core/decode.hpp"
#include "core/envelope.hpp"
#include "core/kernels.hpp"
#include "persist/byte_io.hpp"
#include "shapes/drag.hpp"
#include "persist/copy.hpp"
#include "persist/serialization.hpp"

namespace divu {

EnvSum::EnvSum() { kind = KIND_ENV_SUM; depth = 1; }

void EnvSum::require_terms() const {
  if (envs.empty()) throw std::runtime_error("An empty EnvSum has no start, end or samples.");
}

void EnvSum::append(const EnvPtr& term) {
  require_envelope(term, "EnvSum");
  if (term->depth + 1 > depth) {
    check_graph_depth(term->depth + 1);
    depth = term->depth + 1;
  }
  envs.push_back(term);
}

void EnvSum::append_terms_of(const AbstractEnvelope& other) {
  const auto& terms = static_cast<const EnvSum&>(other).envs;
  // When other is this sum, append the terms it held when the call began.
  const std::size_t count = terms.size();
  envs.reserve(envs.size() + count);
  for (std::size_t i = 0; i < count; ++i) append(terms[i]);
}

double EnvSum::start() const {
  require_terms();
  double s = envs[0]->start();
  for (std::size_t i = 1; i < envs.size(); ++i) s = std::min(s, envs[i]->start());
  return s;
}

double EnvSum::end() const {
  require_terms();
  double e = envs[0]->end();
  for (std::size_t i = 1; i < envs.size(); ++i) e = std::max(e, envs[i]->end());
  return e;
}

bool EnvSum::is_complex() const {
  for (const auto& e : envs)
    if (e->is_complex()) return true;
  return false;
}

std::string EnvSum::to_string() const {
  std::string out = "EnvSum(";
  for (std::size_t i = 0; i < envs.size(); ++i) {
    if (i) out += ", ";
    out += envs[i]->to_string();
  }
  out += ")";
  return out;
}

EnvPtr EnvSum::copy() const { return deep_copy(*this); }

EnvPtr EnvSum::operator+(const EnvPtr& other) {
  require_envelope(other, "+");
  auto sum = std::make_shared<EnvSum>();
  const bool other_is_sum = other->kind == KIND_ENV_SUM;
  sum->envs.reserve(envs.size() +
                    (other_is_sum ? static_cast<const EnvSum&>(*other).envs.size() : 1));
  sum->append_terms_of(*this);
  if (other_is_sum) {
    sum->append_terms_of(*other);
  } else {
    sum->append(other);
  }
  return sum;
}

EnvPtr EnvSum::operator+=(const EnvPtr& other) {
  require_envelope(other, "+=");
  if (other->kind == KIND_ENV_SUM) {
    append_terms_of(*other);
  } else {
    append(other);
  }
  return shared_from_this();
}

namespace {
template <class F>
EnvPtr map_terms(const std::vector<EnvPtr>& envs, F&& f) {
  auto sum = std::make_shared<EnvSum>();
  sum->envs.reserve(envs.size());
  for (const auto& e : envs) sum->append(f(e));
  return sum;
}
}  // namespace

EnvPtr EnvSum::operator*(const float& c) {
  return map_terms(envs, [&](const EnvPtr& e) { return (*e) * c; });
}

EnvPtr EnvSum::operator*(const std::complex<float>& c) {
  return map_terms(envs, [&](const EnvPtr& e) { return (*e) * c; });
}

EnvPtr EnvSum::operator>>(const double& dt) {
  return map_terms(envs, [&](const EnvPtr& e) { return (*e) >> dt; });
}

namespace {

// Where one term's samples go: a cached (or computed) vector, its scale and
// the time of its first sample. Terms of the common shapes (products over
// shifts over primitives, and mixes of them) are placed without building a
// lazy array; any other term keeps the lazy array of its own time function.
template <class T>
struct Placement {
  const T* base;
  std::size_t n;
  T scale;
  double start;
};

// What a direct placement learned about its operands, for choosing the
// one-pass loop (exact only with finite operands that cannot overflow).
struct OperandInfo {
  bool finite = false;
  float max_abs = 0.0f;
};

// Cached vectors already looked up in this render, by (shape, sub-grid offset):
// the shape fixes name and features, so the pair fixes the cache entry.
template <class T>
class LookupMemo {
 public:
  struct Slot {
    const void* key = nullptr;
    long long m = 0;
    const std::shared_ptr<std::vector<T>>* samples = nullptr;
    OperandInfo info;
  };
  const Slot* find(const void* key, long long m) const {
    const Slot& s = slots_[index(key, m)];
    return (s.key == key && s.m == m) ? &s : nullptr;
  }
  const Slot* store(const void* key, long long m, const std::shared_ptr<std::vector<T>>& samples) {
    Slot& s = slots_[index(key, m)];
    s = {key, m, &samples, inspect(*samples)};
    return &s;
  }

 private:
  static OperandInfo inspect(const std::vector<float>& v) { return {all_finite(v.data(), v.size()), 0.0f}; }
  static OperandInfo inspect(const std::vector<std::complex<float>>& v) {
    return {all_finite(v.data(), v.size()), max_abs_part(v.data(), v.size())};
  }
  static std::size_t index(const void* key, long long m) {
    const auto h = (reinterpret_cast<std::uintptr_t>(key) >> 4) ^
                   (static_cast<std::uint64_t>(m) * 0x9e3779b97f4a7c15ULL);
    return static_cast<std::size_t>(h ^ (h >> 29)) & (SLOTS - 1);
  }
  static constexpr std::size_t SLOTS = 64;
  Slot slots_[SLOTS];
};

template <class T>
struct RenderMemo {
  LookupMemo<T> shapes;
  // Oscillation tables by (df, duration) key, the cache's own key for them.
  LookupMemo<T> tables;
};

inline void scale_by(float& scale, float f) { scale = scale * f; }
inline void scale_by(std::complex<float>& scale, float f) {
  scale = std::complex<float>(scale.real() * f, scale.imag() * f);
}

constexpr double TWO_PI = 6.283185307179586;

// A term's factor: the oscillation table of a directly placed mix.
template <class T>
struct Factor {
  const std::vector<T>* table = nullptr;
  std::shared_ptr<std::vector<T>> fresh;  // a table made for this render only
  bool finite = false;
};

// Places a term the way its time function would, or returns false when the
// term needs its own time function. Scales are multiplied in the same order
// as the time functions multiply them (innermost first), and the cache sees
// the same lookups in the same order.
template <class T>
bool place_directly(const AbstractEnvelope& e, WaveCache& wc, double t, RenderMemo<T>& memo,
                    Placement<T>& p, OperandInfo& info, Factor<T>& factor) {
  switch (e.kind) {
    case KIND_ENV_SHIFT: {
      const auto& s = static_cast<const EnvShift&>(e);
      return place_directly(*s.env, wc, t + s.shift, memo, p, info, factor);
    }
    case KIND_ENV_MIX: {
      if constexpr (std::is_same<T, float>::value) {
        return false;
      } else {
        const auto& mixed = static_cast<const EnvMix&>(e);
        // A mix of a mix carries two factors; its own time function handles it.
        if (!place_directly(*mixed.env, wc, t, memo, p, info, factor) || factor.table) return false;
        const MixExp& osc = *mixed.mix_exp;
        const auto& key = *osc.features;
        // The table key is (df, duration) in quanta; the features object
        // differs per mix, so the memo is keyed by the two numbers.
        const void* memo_key = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(key[0]));
        const auto* slot = memo.tables.find(memo_key, key[1]);
        if (!slot) {
          slot = memo.tables.store(memo_key, key[1], osc.cached_table(wc));
        }
        const auto& table = osc.fold(wc, t, p.n, p.scale, factor.fresh, slot->samples);
        factor.table = table.get();
        factor.finite = factor.fresh ? all_finite(table->data(), table->size()) : slot->info.finite;
        return true;
      }
    }
    case KIND_ENV_PROD: {
      if (has_complex_factor(e)) {
        if constexpr (std::is_same<T, float>::value) {
          return false;
        } else {
          const auto& prod = static_cast<const ComplexEnvProd&>(e);
          if (!place_directly(*prod.env, wc, t, memo, p, info, factor)) return false;
          p.scale = p.scale * prod.factor;
          return true;
        }
      }
      const auto& prod = static_cast<const RealEnvProd&>(e);
      if (!place_directly(*prod.env, wc, t, memo, p, info, factor)) return false;
      scale_by(p.scale, prod.factor);
      return true;
    }
    case KIND_GAUSSIAN:
    case KIND_TRIANGLE:
    case KIND_RECT:
    case KIND_FLATTOP:
    case KIND_RIPPLE_RECT:
    case KIND_POWER_SINE_COSINE:
    case KIND_GAUSSIAN_X_POWER:
    case KIND_CUSTOM:
    case KIND_GAUSSIAN_DRAG:
    case KIND_COSINE_DRAG: {
      const bool drag = e.kind == KIND_GAUSSIAN_DRAG || e.kind == KIND_COSINE_DRAG;
      // Real samples of a DRAG shape fail in its model; let its own path report it.
      if (drag && std::is_same<T, float>::value) return false;
      const auto& env = static_cast<const Envelope&>(e);
      const Envelope::GridPosition pos = env.grid_position(wc, t);
      const auto* slot = memo.shapes.find(&env, pos.offset_quanta);
      if (!slot) {
        slot = memo.shapes.store(&env, pos.offset_quanta, env.cached_samples<T>(wc, pos.offset_quanta));
      }
      const std::vector<T>& samples = **slot->samples;
      p.base = samples.data();
      p.n = samples.size();
      p.scale = T(env.amp);
      p.start = static_cast<double>(pos.index) * wc.resolution_value;
      info = slot->info;
      if constexpr (!std::is_same<T, float>::value) {
        if (drag) {
          const auto& d = static_cast<const DragEnvelope&>(e);
          const double theta0 = (-TWO_PI * d.df) * p.start + d.phase;
          p.scale = p.scale * T(static_cast<float>(std::cos(theta0)), static_cast<float>(std::sin(theta0)));
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// How a placed term is accumulated.
enum class Pass : std::uint8_t { general, plain, fused, fused_factor, factor };

template <class T>
Pass choose_pass(const Placement<T>& p, const OperandInfo& info, const Factor<T>& factor) {
  if constexpr (std::is_same<T, float>::value) {
    (void)info;
    return factor.table ? Pass::factor : Pass::plain;
  } else {
    const float sr = p.scale.real(), si = p.scale.imag();
    const bool finite = info.finite && std::isfinite(sr) && std::isfinite(si);
    if (!factor.table) return finite ? Pass::fused : Pass::plain;
    // base * scale stays finite, so with a finite table the plain products
    // never meet the case where the standard product differs.
    const bool bounded = finite && info.max_abs * (std::fabs(sr) + std::fabs(si)) <
                                      std::numeric_limits<float>::max() / 4;
    return bounded && factor.finite ? Pass::fused_factor : Pass::factor;
  }
}

// Every term placed, and the grid of the sum: n samples from t0.
template <class T>
struct SumPlan {
  std::vector<Placement<T>> parts;
  std::vector<Pass> passes;
  // Factors of the terms that have them, by position in parts: the lazy
  // arrays of terms placed through their own time functions, and the
  // oscillation tables of mixes placed directly.
  std::vector<std::pair<std::size_t, LazyPtr<T>>> general;
  std::vector<std::pair<std::size_t, Factor<T>>> mixed;
  std::vector<std::size_t> offsets;
  double t0 = 0;
  std::size_t n = 0;
};

template <class T>
SumPlan<T> plan_sum(const std::vector<EnvPtr>& envs, WaveCache& wc, double t) {
  const double r = wc.resolution_value;
  const std::size_t count = envs.size();
  SumPlan<T> plan;
  plan.parts.resize(count);
  plan.passes.resize(count);
  // On the heap: sums read back from bytes may nest thousands deep.
  auto memo = std::make_unique<RenderMemo<T>>();
  for (std::size_t i = 0; i < count; ++i) {
    OperandInfo info;
    Factor<T> factor;
    if (place_directly(*envs[i], wc, t, *memo, plan.parts[i], info, factor)) {
      plan.passes[i] = choose_pass(plan.parts[i], info, factor);
      if (factor.table) plan.mixed.emplace_back(i, std::move(factor));
      continue;
    }
    auto [lazy, s] = time_func<T>(*envs[i], wc, t);
    plan.parts[i] = {lazy->size() ? lazy->base->data() : nullptr, lazy->size(), lazy->scale, s};
    plan.passes[i] = Pass::general;
    plan.general.emplace_back(i, std::move(lazy));
  }

  const auto& parts = plan.parts;
  double t0 = parts[0].start;
  double t1 = static_cast<double>(parts[0].n) * r + parts[0].start;
  for (const auto& p : parts) {
    t0 = std::min(t0, p.start);
    t1 = std::max(t1, static_cast<double>(p.n) * r + p.start);
  }
  const double span = (t1 - t0) / r;
  if (!(span < 9.0e18)) {
    throw SampleAllocationError("EnvSum needs more samples than this machine can hold.");
  }
  // Offsets are whole numbers of intervals up to rounding; the output is sized
  // so that every term fits even if rounding disagrees with the span.
  plan.offsets.resize(count);
  std::size_t n = static_cast<std::size_t>(std::llround(span));
  for (std::size_t i = 0; i < count; ++i) {
    plan.offsets[i] = static_cast<std::size_t>(std::llround((parts[i].start - t0) / r));
    n = std::max(n, plan.offsets[i] + parts[i].n);
  }
  plan.t0 = t0;
  plan.n = n;
  return plan;
}

// Adds the samples with indices first .. last - 1 of the sum's grid into
// out[0 .. last - first), term by term in order.
template <class T>
void accumulate_plan(const SumPlan<T>& plan, T* out, std::size_t first, std::size_t last) {
  auto next_general = plan.general.begin();
  auto next_mixed = plan.mixed.begin();
  std::vector<const T*> lazy_factors;
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    const Placement<T>& p = plan.parts[i];
    const LazyArray<T>* lazy = nullptr;
    const T* table = nullptr;
    if (plan.passes[i] == Pass::general) {
      lazy = (next_general++)->second.get();
    } else if (next_mixed != plan.mixed.end() && next_mixed->first == i) {
      table = (next_mixed++)->second.table->data();
    }
    const std::size_t lo = std::max(plan.offsets[i], first);
    const std::size_t hi = std::min(plan.offsets[i] + p.n, last);
    if (lo >= hi) continue;
    const std::size_t skip = lo - plan.offsets[i];
    const std::size_t m = hi - lo;
    T* dest = out + (lo - first);
    const T* base = p.base + skip;
    switch (plan.passes[i]) {
      case Pass::general:
        lazy_factors.clear();
        for (const auto& f : lazy->factors) lazy_factors.push_back(f->data() + skip);
        accumulate_samples(dest, base, m, p.scale, lazy_factors.data(), lazy_factors.size());
        break;
      case Pass::plain:
        accumulate_samples(dest, base, m, p.scale, nullptr, 0);
        break;
      case Pass::factor: {
        const T* f = table + skip;
        accumulate_samples(dest, base, m, p.scale, &f, 1);
        break;
      }
      case Pass::fused:
      case Pass::fused_factor:
        if constexpr (!std::is_same<T, float>::value) {
          if (table) {
            accumulate_finite_scaled(dest, base, m, p.scale, table + skip);
          } else {
            accumulate_finite_scaled(dest, base, m, p.scale);
          }
        }
        break;
    }
  }
}

}  // namespace

template <class T>
std::pair<LazyPtr<T>, double> EnvSum::render(WaveCache& wc, double t) const {
  require_terms();
  const SumPlan<T> plan = plan_sum<T>(envs, wc, t);
  auto out = make_samples<T>(plan.n);
  accumulate_plan(plan, out->data(), 0, plan.n);
  return {std::make_shared<LazyArray<T>>(T(1), std::move(out)), plan.t0};
}

template <class T>
std::pair<std::shared_ptr<std::vector<T>>, double> EnvSum::render_window(WaveCache& wc, double t,
                                                                         double start, double end) const {
  require_terms();
  const SumPlan<T> plan = plan_sum<T>(envs, wc, t);
  const WindowLayout w = window_layout(plan.t0, plan.n, start, end, wc);
  auto out = make_samples<T>(w.total());
  accumulate_plan(plan, out->data() + w.pad_front, w.cut_front, w.cut_front + w.kept);
  return {std::move(out), w.start};
}

template std::pair<std::shared_ptr<std::vector<float>>, double> EnvSum::render_window<float>(
    WaveCache&, double, double, double) const;
template std::pair<std::shared_ptr<std::vector<std::complex<float>>>, double>
EnvSum::render_window<std::complex<float>>(WaveCache&, double, double, double) const;

RealTimeResult EnvSum::real_time_func(WaveCache& wc, double t) const { return render<float>(wc, t); }

ComplexTimeResult EnvSum::complex_time_func(WaveCache& wc, double t) const {
  return render<std::complex<float>>(wc, t);
}

SerializedNode EnvSum::serialization_state() const {
  std::vector<const AbstractEnvelope*> children;
  children.reserve(envs.size());
  for (const auto& e : envs) children.push_back(e.get());
  return {RecordWriter(kind).put(static_cast<std::uint64_t>(envs.size())).take(), std::move(children)};
}

void EnvSum::set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                      std::vector<EnvPtr>& nodes) {
  for (auto& member : envs) member = node_reference(data, pos, nodes);
}

}  // namespace divu
