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

  double start() const override { return start_time; }
  double end() const override { return end_time; }
  bool is_complex() const override { return complex_valued; }
  std::string to_string() const override { return name; }

  RealTimeResult real_time_func(WaveCache& wc, double t) const override;
  ComplexTimeResult complex_time_func(WaveCache& wc, double t) const override;
  void set_deserialized_env_ptr(const std::string&, std::size_t&, std::vector<EnvPtr>&) override {}

  // Unit-amplitude samples; sample i lies i*dt - offset after start_time.
  virtual std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n,
                                                         double dt) const;
  // A real shape's complex samples are its real samples with zero imaginary part.
  virtual std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset,
                                                                          std::size_t n,
                                                                          double dt) const;

  // The cached sampling shared by every primitive: place on the grid, look up
  // (name, offset, features), compute on a miss, scale by amp.
  template <class T>
  std::pair<LazyPtr<T>, double> cached_time_func(WaveCache& wc, double t) const;

  // Where this shape lands with shift t: grid index and sub-grid offset in quanta.
  struct GridPosition {
    long long index;
    long long offset_quanta;
  };
  GridPosition grid_position(const WaveCache& wc, double t) const;

  // The cached samples for a sub-grid offset, computed on a miss. The vector
  // lives as long as the cache.
  template <class T>
  const std::shared_ptr<std::vector<T>>& cached_samples(WaveCache& wc, long long offset_quanta) const;

 protected:
  Envelope(std::string name_, double start, double end, bool complex, float amp_);
  void set_features(std::initializer_list<long long> values);

 private:
  template <class T>
  std::shared_ptr<std::vector<T>> model(double offset, std::size_t n, double dt) const;
};

// llround(value / quantum): how parameters enter cache keys.
long long quantize(double value, double quantum);

// Samples of a cache miss: floor(duration / r + 0.5) + 2, checked.
std::size_t sample_count(double duration, double resolution);

}  // namespace divu
