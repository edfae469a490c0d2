#pragma once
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
  std::shared_ptr<std::vector<long long>> features;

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

 protected:
  Envelope(std::string name_, double start, double end, bool complex, float amp_);
  void set_features(std::initializer_list<long long> values);

 private:
  template <class T>
  std::shared_ptr<std::vector<T>> model(double offset, std::size_t n, double dt) const;
  // The cached samples for a sub-grid offset, computed on a miss. The vector
  // lives as long as the cache.
  template <class T>
  const std::shared_ptr<std::vector<T>>& cached_samples(WaveCache& wc, long long offset_quanta) const;

  // The cached sampling shared by every primitive: place on the grid, look up
  // (name, offset, features), compute on a miss, scale by amp.
  template <class T>
  std::pair<LazyPtr<T>, double> cached_time_func(WaveCache& wc, double t) const;
};

// llround(value / quantum): how parameters enter cache keys.
long long quantize(double value, double quantum);

// Samples of a cache miss: floor(duration / r + 0.5) + 2, checked.
std::size_t sample_count(double duration, double resolution);

}  // namespace divu
