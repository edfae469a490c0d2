#pragma once
#include "core/envelope.hpp"

namespace divu {

// sin(phi)^m * cos(phi)^n with phi = k*pi*tau/tlen + phase.
class PowerSineCosine : public Envelope {
 public:
  double t0;
  double tlen;
  int m;
  int n;
  double k;
  double phase;

  PowerSineCosine(double t0, double tlen, float amp, int m, int n, double k, double phase);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t count,
                                                 double dt) const override;
  EnvPtr copy() const override;
  SerializedNode serialization_state() const override;
  static EnvPtr deserialize(const std::string& data, std::size_t& pos);
};

}  // namespace divu
