#pragma once
#include "core/envelope.hpp"

namespace divu {

// Unit oscillation exp(i(-2*pi*df*t + phase)) over the span of a mixed
// envelope. Its phasor table depends only on df, the duration and the grid, and
// is cached once; position and phase go into the lazy array's scale.
class MixExp : public Envelope {
 public:
  double df;
  double phase;
  bool dynamical;

  MixExp(double start, double end, double df, double phase, bool dynamical);

  EnvPtr copy() const override;
  RealTimeResult real_time_func(WaveCache& wc, double t) const override;
  ComplexTimeResult complex_time_func(WaveCache& wc, double t) const override;
  SerializedNode serialization_state() const override;

  // The oscillation with exactly `count` samples, for a mixed envelope whose
  // own count differs from this span's only by rounding. Uses the cached table
  // when it is long enough and never adds to the cache.
  ComplexTimeResult phasors_for_count(WaveCache& wc, double t, std::size_t count) const;

 private:
  std::complex<float> start_phasor(double t_first, double t) const;
  double first_sample_time(const WaveCache& wc, double t) const;
};

// An envelope times its MixExp, folded lazily at render time.
class EnvMix : public AbstractEnvelope {
 public:
  EnvPtr env;
  std::shared_ptr<MixExp> mix_exp;

  EnvMix(const EnvPtr& env, double df, double phase, bool dynamical);
  // An empty mix, linked later by the reader of the serialized form.
  EnvMix();

  double start() const override { return env->start(); }
  double end() const override { return env->end(); }
  bool is_complex() const override { return true; }
  std::string to_string() const override { return "EnvMix(" + env->to_string() + ")"; }
  EnvPtr copy() const override;
  RealTimeResult real_time_func(WaveCache& wc, double t) const override;
  ComplexTimeResult complex_time_func(WaveCache& wc, double t) const override;
  SerializedNode serialization_state() const override;
  void set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                std::vector<EnvPtr>& nodes) override;
};

EnvPtr mix(const EnvPtr& env, double df, double phase, bool dynamical);

}  // namespace divu
