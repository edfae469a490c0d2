#pragma once
#include "core/envelope.hpp"

namespace divu {

// Rectangle of length tlen starting at t0; the interval is half-open.
class Rect : public Envelope {
 public:
  double t0;
  double tlen;

  Rect(double t0, double tlen, float amp);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  EnvPtr copy() const override;
  SerializedNode serialization_state() const override;
};

}  // namespace divu
