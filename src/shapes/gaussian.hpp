#pragma once
#include "core/envelope.hpp"

namespace divu {

// FWHM divided by this is the standard deviation: 2*sqrt(2*ln 2).
constexpr double FWHM_PER_SIGMA = 2.3548200450309493;

// Bell-shaped pulse centred at t0, support of three widths on each side.
class Gaussian : public Envelope {
 public:
  double t0;
  double w;
  double sigma;

  Gaussian(double t0, double w, float amp);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  EnvPtr copy() const override;
  SerializedNode serialization_state() const override;
};

}  // namespace divu
