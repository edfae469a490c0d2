#pragma once
#include "core/envelope.hpp"

namespace divu {

// Linear ramp over tlen from t0: rising 0 -> 1, or falling 1 -> 0.
class Triangle : public Envelope {
 public:
  double t0;
  double tlen;
  bool fall;

  Triangle(double t0, double tlen, float amp, bool fall);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  EnvPtr copy() const override;
  SerializedNode serialization_state() const override;
};

}  // namespace divu
