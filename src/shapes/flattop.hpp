#pragma once
#include "core/envelope.hpp"

namespace divu {

// Rectangle whose rising and falling edges are each smoothed by a Gaussian
// kernel of its own width (the edges are error functions).
class Flattop : public Envelope {
 public:
  double t0;
  double tlen;
  double w_left;
  double w_right;
  double erf_scale_left;
  double erf_scale_right;

  Flattop(double t0, double tlen, double w_left, double w_right, float amp);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  EnvPtr copy() const override;
  SerializedNode serialization_state() const override;
};

}  // namespace divu
