#pragma once
#include <cmath>
#include <initializer_list>

#include "core/abstract_envelope.hpp"

namespace divu {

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
  bool is_primitive() const override { return true; }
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
  virtual std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const;
  // A real shape's complex samples are its real samples with zero imaginary part.
  virtual std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                          double dt) const;

  // A bound on the magnitude of the samples with their amplitude.
  double peak() const { return static_cast<double>(std::fabs(amp)) * unit_peak_; }

  // Where this shape lands with shift t: grid index and sub-grid offset in quanta.
  struct GridPosition {
    long long index;
    long long offset_quanta;
  };
  GridPosition grid_position(const WaveCache& wc, double t) const;

  // The placement every primitive shares: grid position, memoised cache
  // lookup, amplitude.
  template <class T>
  void place_cached(PlaceState<T>& s, WaveCache& wc, double t) const;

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

 private:
  template <class T>
  std::shared_ptr<std::vector<T>> model(double offset, std::size_t n, double dt) const;

  double support_ = 0.0;
  double unit_peak_ = 1.0;

  // The cached sampling shared by every primitive: place on the grid, look up
  // (name, offset, exact parameters, count), compute on a miss, scale by amp.
  template <class T>
  std::pair<LazyPtr<T>, double> cached_time_func(WaveCache& wc, double t) const;
};

// llround(value / quantum): how parameters enter cache keys.
long long quantize(double value, double quantum);

// Samples of a cache miss: floor(duration / r + 0.5) + 2, checked.
std::size_t sample_count(double duration, double resolution);

}  // namespace divu
