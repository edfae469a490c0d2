#pragma once
#include <cmath>
#include <complex>
#include <initializer_list>
#include <type_traits>

#include "core/abstract_envelope.hpp"
#include "core/limits.hpp"
#include "core/numbers.hpp"
#include "core/sample_runs.hpp"

namespace divu {

// Samples of a cache miss: floor(duration / r + 0.5) + 2, checked.
std::size_t sample_count(double duration, double resolution);

// Base of the primitive shapes (and MixExp): span, amplitude, kind name and
// quantized shape parameters, sampled through the wave cache.
class Envelope : public AbstractEnvelope {
 public:
  std::string name;
  double start_time;
  double end_time;
  bool complex_valued;
  float amp;
  // The exact parameters that decide the unit samples (the cache's key).
  std::shared_ptr<const ShapeKey> key;

  std::string label() const override { return name; }
  bool known_span(Span& out) const override {
    out = {start_time, end_time, complex_valued};
    return true;
  }

  RealTimeResult leaf_real(WaveCache& wc, double t) const override;
  ComplexTimeResult leaf_complex(WaveCache& wc, double t) const override;
  // A primitive lands in a sum as its cached samples times its amplitude.
  bool place_leaf(PlaceState<float>& s, WaveCache& wc, double t) const override;
  bool place_leaf(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const override;

  // Unit-amplitude samples; sample i lies i*dt - offset after start_time.
  virtual SamplesPtr<float> real_model(double offset, std::size_t n, double dt) const;
  // A real shape's complex samples are its real samples with zero imaginary part.
  virtual SamplesPtr<std::complex<float>> complex_model(double offset, std::size_t n, double dt) const;
  // The same, noting ranges that hold one value each (a flat top), so that
  // the cache's inspection skips them; a shape that notes none need not
  // override these.
  virtual SamplesPtr<float> real_model_runs(double offset, std::size_t n, double dt,
                                            SampleRuns<float>& runs) const;
  virtual SamplesPtr<std::complex<float>> complex_model_runs(double offset, std::size_t n, double dt,
                                                             SampleRuns<std::complex<float>>& runs) const;

  // A bound on the magnitude of the samples with their amplitude.
  double peak() const { return static_cast<double>(std::fabs(amp)) * unit_peak_; }

  // Where this shape lands with shift t: grid index and sub-grid offset in
  // quanta. Inline: every placed pulse asks.
  struct GridPosition {
    long long index;
    long long offset_quanta;
  };
  GridPosition grid_position(const WaveCache& wc, double t) const {
    // A primitive's start() is its start_time: no walk needed per placement.
    return grid_position_of(wc, start_time + t);
  }
  // The same for a span that starts at `a`.
  static GridPosition grid_position_of(const WaveCache& wc, double a) {
    if (!std::isfinite(a)) throw_start_not_finite();
    // llround is only defined while the count of quanta fits 64 bits.
    if (!(std::fabs(a / TIME_QUANTUM) < 9.2e18)) throw_start_out_of_range();
    const WaveCache::GridPoint p = wc.place(round_to_nearest(a / TIME_QUANTUM));
    return {p.index, p.offset_quanta};
  }

  // The scale of the samples placed with their first sample at first_time:
  // the amplitude, turned by the rotation when the shape has one.
  std::complex<float> rotation(double first_time) const {
    std::complex<float> still;
    double angle = 0.0;
    return still_or_angle(first_time, still, angle) ? still : turning_rotation(angle);
  }

  bool rotates() const { return rotates_; }

  // rotation(first_time) in two steps, for placements that work out many
  // rotations in one pass: true with the rotation in `still` where the turn
  // is zero, else false with the angle whose rounded cosine and sine it is.
  bool still_or_angle(double first_time, std::complex<float>& still, double& angle) const {
    const double turn = turn_rate_ * first_time;
    if (turn == 0) {
      still = still_rotation_[std::signbit(turn) ? 1 : 0];
      return true;
    }
    angle = turn + phase_;
    return false;
  }

  // The placement every primitive shares: grid position, memoised cache
  // lookup, amplitude (and rotation). Inline, so that a train places its
  // pulses without a call per pulse; false where a complex shape is asked
  // for real samples (its own path reports that).
  // ROTATE false leaves a rotating shape's scale at its amplitude, for the
  // caller to turn.
  template <class T, bool ROTATE = true>
  bool place_cached(PlaceState<T>& s, WaveCache& wc, double t) const {
    if (std::is_same<T, float>::value && complex_valued) return false;
    const GridPosition pos = grid_position(wc, t);
    s.start = static_cast<double>(pos.index) * wc.resolution_value;
    s.p.index = pos.index;
    s.p.scale = T(amp);
    if (s.memo.dry) {
      s.p.base = nullptr;
      s.p.n = sample_count(duration(), wc.resolution_value);
    } else {
      const ShapeMemoKey memo_key{this, pos.offset_quanta};
      const CacheEntry<T>* entry = s.memo.shapes.find(memo_key);
      if (!entry)
        entry = s.memo.shapes.store(memo_key, cached_samples<T>(wc, pos.offset_quanta), s.memo.held);
      const Samples<T>& samples = *entry->samples;
      s.p.base = samples.data();
      s.p.n = samples.size();
      s.info = &entry->info;
    }
    if constexpr (!std::is_same<T, float>::value && ROTATE) {
      if (rotates_) s.p.scale = s.p.scale * rotation(s.start);
    }
    return true;
  }

  // place_leaf's complex placement, inline for the trains that place their
  // pulses themselves.
  bool place_complex_leaf(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const {
    if (!place_cached<std::complex<float>, false>(s, wc, t)) return false;
    if (rotates_) {
      // A turning rotation is left to the sum, which works out many in one
      // pass.
      std::complex<float> still;
      double angle = 0.0;
      if (still_or_angle(s.start, still, angle)) {
        s.p.scale = s.p.scale * still;
      } else {
        rotate_later(s, angle);
      }
    }
    return true;
  }

  // The cache entry for a sub-grid offset, computed on a miss.
  template <class T>
  EntryPtr<T> cached_samples(WaveCache& wc, long long offset_quanta) const;

 protected:
  Envelope(std::string name_, double start, double end, bool complex, float amp_);
  // The parameters that enter the unit samples, exactly (any double that
  // holds them: widths, flags and powers alike) and resolved to their quanta
  // for the cache's listing.
  void set_key(std::initializer_list<double> exact, std::initializer_list<long long> shown);
  // The span's length from the shape's own parameters: samples before the
  // start or `length` and more after it are written as zero, so that a pulse
  // never reaches outside [start(), end()).
  void set_support(double length) { support_ = length; }
  // A bound on the magnitude of the unit samples (1 unless set).
  void set_unit_peak(double bound) {
    unit_peak_ = bound;
    peak_ = peak();
  }
  // Samples that turn as exp(i(turn_rate * t + phase)) with the time t of
  // their first sample (the DRAG shapes): plain data, so that placements read
  // it without a virtual call.
  void set_rotation(double turn_rate, double phase);

 private:
  template <class T>
  SamplesPtr<T> model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const;

  [[noreturn]] static void throw_start_not_finite();
  [[noreturn]] static void throw_start_out_of_range();
  // The rounded cosine and sine of an angle.
  static std::complex<float> turning_rotation(double angle);

  double support_ = 0.0;
  double unit_peak_ = 1.0;
  bool rotates_ = false;
  double turn_rate_ = 0.0;
  double phase_ = 0.0;
  // rotation() where the turn is +0 or -0: the same cos and sin of
  // (+-0 + phase), worked out once instead of for every pulse.
  std::complex<float> still_rotation_[2] = {{1.0f, 0.0f}, {1.0f, 0.0f}};

  // The cached sampling shared by every primitive: place on the grid, look up
  // (name, offset, exact parameters, count), compute on a miss, scale by amp.
  template <class T>
  std::pair<LazyPtr<T>, double> cached_time_func(WaveCache& wc, double t) const;
};

// llround(value / quantum): how parameters enter cache keys.
long long quantize(double value, double quantum);

}  // namespace divu
