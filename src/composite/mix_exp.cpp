#include "composite/mix_exp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/numbers.hpp"
#include "core/phasors.hpp"
#include "core/placement.hpp"
#include "core/validate.hpp"

namespace divu {

namespace {
constexpr double DURATION_QUANTUM = 1e-8;

SamplesPtr<std::complex<float>> phasor_table(std::size_t n, double r, double df) {
  // Element k is (cos, sin) of theta = (k * r) * w, rounded to float.
  auto out = make_unzeroed_samples<std::complex<float>>(n);
  fill_phasors(out->data(), n, r, -TWO_PI * df);
  return out;
}

// Whether `count` is a sample count that a duration within rounding error of
// `duration` gets; such a difference comes from how the span was computed
// ((end + s) - (start + s) against the shape's own end - start), not from the
// graph.
bool count_within_rounding(std::size_t count, double duration, double start, double end, double r) {
  const double scale = std::max({1.0, std::fabs(start), std::fabs(end), std::fabs(duration)});
  const double tol = 64 * std::numeric_limits<double>::epsilon() * scale;
  const double lo = std::floor((duration - tol) / r + 0.5) + 2;
  const double hi = std::floor((duration + tol) / r + 0.5) + 2;
  const double c = static_cast<double>(count);
  return lo <= c && c <= hi;
}
}  // namespace

MixExp::MixExp(double start, double end, double df_, double phase_, bool dynamical_)
    : RecordShape("MixExp", start, end, true, 1.0f), df(df_), phase(phase_), dynamical(dynamical_) {
  require_keyed("mix", "df", df, TIME_QUANTUM);
  require_finite("mix", "phase", phase);
  // The duration is part of the table's key.
  if (!listable(start_time, end_time)) {
    throw std::invalid_argument("mix parameter env must have a finite duration below 9.2e+10.");
  }
  // The table depends on df and the sample count only; the duration in
  // quanta is listed (and so keeps apart tables of different durations).
  set_key({df}, {quantize(df, TIME_QUANTUM), listed_duration(start_time, end_time)});
  kind = KIND_MIX_EXP;
}

RealTimeResult MixExp::leaf_real(WaveCache&, double) const {
  throw std::runtime_error("COMPLEX " + to_string() + " should not call real_time_func!");
}

long long MixExp::listed_duration(double start, double end) {
  // llround's value for every listable span, without the library call each
  // pulse of a mixed train would pay.
  return round_to_nearest((end - start) / DURATION_QUANTUM);
}

bool MixExp::listable(double start, double end) {
  return std::fabs((end - start) / DURATION_QUANTUM) < MAX_KEY_QUANTA;
}

double MixExp::first_sample_time(const WaveCache& wc, double t) const {
  // The grid point at or before the span's start; the offset is not used.
  return static_cast<double>(grid_position(wc, t).index) * wc.resolution_value;
}

double MixExp::phase_angle_from(const WaveCache& wc, double start, double t) const {
  return start_angle(static_cast<double>(grid_position_of(wc, start + t).index) * wc.resolution_value, t);
}

namespace {
void take_table(PlaceState<std::complex<float>>& s, const CacheEntry<std::complex<float>>& entry) {
  s.factor.table = entry.samples->data();
  s.factor.finite = entry.info.finite;
  s.factor.peak = entry.info.peak;
}
}  // namespace

bool MixExp::place_held_table(PlaceState<std::complex<float>>& s, const WaveCache& wc, double t,
                              const TableMemoKey& key, double start) const {
  // A table this render already holds has a count some oscillation of the
  // same df and listed duration accepted: only a new one is checked.
  const CacheEntry<std::complex<float>>* entry = s.memo.tables.find(key);
  if (!entry) return false;
  rotate_later(s, phase_angle_from(wc, start, t));
  take_table(s, *entry);
  return true;
}

void MixExp::place_table(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const {
  const TableMemoKey memo_key = table_key(s.p.n);
  if (place_held_table(s, wc, t, memo_key, start_time)) return;
  rotate_later(s, fold_angle(wc, t, s.p.n));
  take_table(s, *s.memo.tables.store(memo_key, cached_table(wc, s.p.n), s.memo.held));
}

double MixExp::start_angle(double t_first, double t) const {
  const double w = -TWO_PI * df;
  return dynamical ? w * t_first + phase : (t_first - t) * w + phase;
}

std::complex<float> MixExp::start_phasor(double t_first, double t) const {
  return library_rotation(start_angle(t_first, t));
}

EntryPtr<std::complex<float>> MixExp::cached_table(WaveCache& wc, std::size_t count) const {
  return wc.find_or_make<std::complex<float>>(label(), 0, EntryKey{key, count}, [&] {
    auto samples = phasor_table(count, wc.resolution_value, df);
    const OperandInfo info = phasor_table_info(samples->size());
    return std::make_shared<const CacheEntry<std::complex<float>>>(
        CacheEntry<std::complex<float>>{std::move(samples), info});
  });
}

ComplexTimeResult MixExp::leaf_complex(WaveCache& wc, double t) const {
  const double t_first = first_sample_time(wc, t);
  const auto entry = cached_table(wc, sample_count(end_time - start_time, wc.resolution_value));
  return {std::make_shared<LazyArray<std::complex<float>>>(start_phasor(t_first, t), entry->samples,
                                                           entry->info.peak),
          t_first};
}

double MixExp::fold_angle(const WaveCache& wc, double t, std::size_t count) const {
  // The span was frozen from the mixed envelope's start and end, whose
  // difference can round to a neighbouring sample count; only a graph that
  // mix() never builds differs by more.
  if (count != sample_count(end_time - start_time, wc.resolution_value) &&
      !count_within_rounding(count, duration(), start(), end(), wc.resolution_value)) {
    throw std::runtime_error("LazyArray cannot be multiplied by other LazyArray with different sizes.");
  }
  return start_angle(first_sample_time(wc, t), t);
}

void MixExp::fold(WaveCache& wc, double t, std::size_t count, std::complex<float>& scale) const {
  scale = scale * library_rotation(fold_angle(wc, t, count));
}

std::pair<EntryPtr<std::complex<float>>, std::size_t> MixExp::fold_term_angle(WaveCache& wc, double t,
                                                                              long long first,
                                                                              std::size_t count,
                                                                              double& angle) const {
  const long long index = grid_position(wc, t).index;
  const std::size_t own = sample_count(end_time - start_time, wc.resolution_value);
  // The terms lie within the span, up to how their sample counts round.
  if (first < index || static_cast<unsigned long long>(first - index) > own ||
      count > own + 2 - static_cast<std::size_t>(first - index)) {
    throw std::runtime_error("LazyArray cannot be multiplied by other LazyArray with different sizes.");
  }
  const auto j = static_cast<std::size_t>(first - index);
  angle = start_angle(static_cast<double>(index) * wc.resolution_value, t);
  return {cached_table(wc, std::max(own, j + count)), j};
}

std::pair<EntryPtr<std::complex<float>>, std::size_t> MixExp::fold_term(WaveCache& wc, double t,
                                                                        long long first, std::size_t count,
                                                                        std::complex<float>& scale) const {
  double theta0 = 0;
  auto out = fold_term_angle(wc, t, first, count, theta0);
  scale = scale * library_rotation(theta0);
  return out;
}

}  // namespace divu
