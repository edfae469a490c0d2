#pragma once
#include "core/abstract_envelope.hpp"

namespace divu {

// Child envelope moved later in time by `shift`.
class EnvShift : public AbstractEnvelope {
 public:
  EnvPtr env;
  double shift;

  EnvShift(EnvPtr env_, double shift_);
  explicit EnvShift(double shift_);

  double start() const override { return env->start() + shift; }
  double end() const override { return env->end() + shift; }
  bool is_complex() const override { return env->is_complex(); }
  std::string to_string() const override { return "EnvShift(" + env->to_string() + ")"; }
  EnvPtr copy() const override;
  EnvPtr operator>>(const double& dt) override;
  RealTimeResult real_time_func(WaveCache& wc, double t) const override {
    return env->real_time_func(wc, t + shift);
  }
  ComplexTimeResult complex_time_func(WaveCache& wc, double t) const override {
    return env->complex_time_func(wc, t + shift);
  }
  SerializedNode serialization_state() const override;
  void set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                std::vector<EnvPtr>& nodes) override;
};

}  // namespace divu
