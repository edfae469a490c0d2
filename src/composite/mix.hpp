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

  using Table = std::shared_ptr<std::vector<std::complex<float>>>;

  // Folds this oscillation into the samples of the mixed envelope, which has
  // `count` samples and the lazy scale `scale`: multiplies the scale by the
  // start phasor and returns the phasor table to multiply element-wise (at
  // least `count` long). A count that differs from this span's own only by
  // how the span was rounded gets a table of its own length, made into
  // `fresh`; any other difference is the lazy-array size error. `known` may
  // pass the cached table when the caller has already looked it up.
  const Table& fold(WaveCache& wc, double t, std::size_t count, std::complex<float>& scale, Table& fresh,
                    const Table* known = nullptr) const;

  // The cached phasor table of this oscillation's (df, duration) key.
  const Table& cached_table(WaveCache& wc) const;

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
