#pragma once
#include "core/envelope.hpp"

namespace divu {

// Gaussian times x^m, x being the time from the centre.
class GaussianXPower : public Envelope {
 public:
  double t0;
  double w;
  double sigma;
  int m;

  GaussianXPower(double t0, double w, float amp, int m);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  EnvPtr copy() const override;
  SerializedNode serialization_state() const override;
};

}  // namespace divu
