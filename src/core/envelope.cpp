/*
 * Turns a shape and a start time into samples on a cache's grid. The start is split into a grid
 * index and a sub-grid offset; cached_samples looks up or builds the unscaled vector for that
 * offset through model, which leads to the real or complex hooks that derived kinds override. The
 * vector is clipped to the support, inspected and stored, and amplitude and rotation are applied
 * afterwards to a per-call LazyArray. The key must be set before the first lookup, since hashing
 * it dereferences the pointer.
 */
#include "core/envelope.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/numbers.hpp"

namespace divu {

// Halves round away from zero: 2.5 quanta give 3 and -2.5 give -3. The quotient must fit a long
// long, as llround's result is unspecified otherwise.
long long quantize(double value, double quantum) { return std::llround(value / quantum); }

// Two samples are added so that a sub-grid offset cannot push the end of the shape out of the
// vector. Duration 10.4 at resolution 1 gives whole = 10 and 12 samples; with an offset of 0.9,
// sample 11 lies at 10.1, still inside.
std::size_t sample_count(double duration, double resolution) {
  const double whole = std::floor(duration / resolution + 0.5);
  // Tested first because NaN would pass both comparisons below.
  if (!std::isfinite(whole)) throw std::runtime_error("Envelope duration is not finite.");
  // A whole of -2 is still accepted and gives zero samples.
  if (whole + 2 < 0) throw std::runtime_error("Envelope duration is negative.");
  if (whole + 2 > 9.0e18) {
    throw SampleAllocationError("Envelope duration needs more samples than this machine can hold.");
  }
  return static_cast<std::size_t>(whole + 2);
}

// Runs before the derived part exists, so peak() resolves to this class's version here, even where
// a derived class overrides it.
Envelope::Envelope(std::string name_, double start, double end, bool complex, float amp_)
    : name(std::move(name_)), start_time(start), end_time(end), complex_valued(complex), amp(amp_) {
  role_ = Role::primitive;
  peak_ = peak();
}

void Envelope::set_key(std::initializer_list<double> exact, std::initializer_list<long long> shown) {
  key = std::make_shared<const ShapeKey>(exact, shown);
}

SamplesPtr<float> Envelope::real_model(double, std::size_t, double) const {
  throw std::runtime_error("NOT implemented.");
}

// A real shape is widened with a zero imaginary part. A complex one must override this, and is
// refused before its real_model could be used in its place.
SamplesPtr<std::complex<float>> Envelope::complex_model(double offset, std::size_t n, double dt) const {
  if (complex_valued) throw std::runtime_error("NOT implemented.");
  auto real = real_model(offset, n, dt);
  auto out = make_unzeroed_samples<std::complex<float>>(real->size());
  for (std::size_t i = 0; i < real->size(); ++i) (*out)[i] = std::complex<float>((*real)[i], 0.0f);
  return out;
}

// This default leaves the runs as they came; a kind that knows its runs overrides it to report
// them.
SamplesPtr<float> Envelope::real_model_runs(double offset, std::size_t n, double dt,
                                            SampleRuns<float>&) const {
  return real_model(offset, n, dt);
}

SamplesPtr<std::complex<float>> Envelope::complex_model_runs(double offset, std::size_t n, double dt,
                                                             SampleRuns<std::complex<float>>&) const {
  return complex_model(offset, n, dt);
}

template <>
SamplesPtr<float> Envelope::model<float>(double offset, std::size_t n, double dt,
                                         SampleRuns<float>& runs) const {
  return real_model_runs(offset, n, dt, runs);
}
template <>
SamplesPtr<std::complex<float>> Envelope::model<std::complex<float>>(
    double offset, std::size_t n, double dt, SampleRuns<std::complex<float>>& runs) const {
  return complex_model_runs(offset, n, dt, runs);
}

void Envelope::throw_start_not_finite() { throw std::runtime_error("Envelope start time is not finite."); }

void Envelope::throw_start_out_of_range() {
  throw std::runtime_error("Envelope start time is out of range.");
}

// The two stored rotations differ only in the sign of the zero added to the phase, which matters
// just for a phase of -0.0: adding 0.0 gives 0.0, adding -0.0 keeps -0.0.
void Envelope::set_rotation(double turn_rate, double phase) {
  rotates_ = true;
  turn_rate_ = turn_rate;
  phase_ = phase;
  for (int negative = 0; negative < 2; ++negative) {
    const double theta0 = (negative ? -0.0 : 0.0) + phase;
    still_rotation_[negative] = library_rotation(theta0);
  }
}

std::complex<float> Envelope::turning_rotation(double angle) { return library_rotation(angle); }

namespace {
// Zero before the start and from `support` after it: sample i lies
// i * dt - offset after the start, and that time only grows with i. Returns
// the range [head, tail) left as it was.
template <class T>
std::pair<std::size_t, std::size_t> clip_to_support(Samples<T>& v, double offset, double dt, double support) {
  const std::size_t n = v.size();
  auto tau = [&](std::size_t i) { return static_cast<double>(i) * dt - offset; };
  // With dt 1, offset 0.25, support 10 and 12 samples, sample 0 (at -0.25) and sample 11 (at
  // 10.75) are zeroed and [1, 11) is returned. The negated tests also zero samples whose time is
  // NaN.
  std::size_t head = 0;
  while (head < n && !(tau(head) >= 0)) v[head++] = T(0);
  std::size_t tail = n;
  while (tail > head && !(tau(tail - 1) < support)) v[--tail] = T(0);
  return {head, tail};
}
}  // namespace

// Apart from the grid, whatever the maker reads, support_ included, must follow from the label, m
// and the key, or shapes would share wrong samples. Amplitude stays out, so envelopes differing
// only in it can share a vector.
template <class T>
EntryPtr<T> Envelope::cached_samples(WaveCache& wc, long long m) const {
  const EntryKey entry_key{key, sample_count(duration(), wc.resolution_value)};
  return wc.find_or_make<T>(label(), m, entry_key, [&] {
    const double offset = static_cast<double>(m) * TIME_QUANTUM;
    SampleRuns<T> runs;
    auto samples = model<T>(offset, entry_key.count, wc.resolution_value, runs);
    const auto [head, tail] = clip_to_support(*samples, offset, wc.resolution_value, support_);
    // Inspected after clipping, so that the info describes the stored values, and before the
    // samples are moved away.
    const OperandInfo info = inspect_samples(samples->data(), samples->size(), runs, head, tail);
    return std::make_shared<const CacheEntry<T>>(CacheEntry<T>{std::move(samples), info});
  });
}

template EntryPtr<float> Envelope::cached_samples<float>(WaveCache&, long long) const;
template EntryPtr<std::complex<float>> Envelope::cached_samples<std::complex<float>>(WaveCache&,
                                                                                     long long) const;

// The returned time is that of the grid point, not t: index 7 at resolution 0.5 gives 3.5, and the
// remainder is already in the samples through the offset.
template <class T>
std::pair<LazyPtr<T>, double> Envelope::cached_time_func(WaveCache& wc, double t) const {
  const GridPosition pos = grid_position(wc, t);
  const EntryPtr<T> entry = cached_samples<T>(wc, pos.offset_quanta);
  auto lazy = std::make_shared<LazyArray<T>>(T(amp), entry->samples, entry->info.peak);
  return {std::move(lazy), static_cast<double>(pos.index) * wc.resolution_value};
}

template std::pair<LazyPtr<float>, double> Envelope::cached_time_func<float>(WaveCache&, double) const;
template std::pair<LazyPtr<std::complex<float>>, double> Envelope::cached_time_func<std::complex<float>>(
    WaveCache&, double) const;

RealTimeResult Envelope::leaf_real(WaveCache& wc, double t) const { return cached_time_func<float>(wc, t); }

ComplexTimeResult Envelope::leaf_complex(WaveCache& wc, double t) const {
  auto result = cached_time_func<std::complex<float>>(wc, t);
  // The angle is taken at the grid time of the first sample, and multiplies this call's own
  // LazyArray.
  if (rotates_) (*result.first) *= rotation(result.second);
  return result;
}

bool Envelope::place_leaf(PlaceState<float>& s, WaveCache& wc, double t) const {
  return place_cached(s, wc, t);
}

bool Envelope::place_leaf(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const {
  return place_complex_leaf(s, wc, t);
}

}  // namespace divu
