#include "shapes/gaussian_x_power.hpp"

#include <cmath>

#include "shapes/gaussian.hpp"

namespace divu {

GaussianXPower::GaussianXPower(double t0_, double w_, float amp_, int m_)
    : Shape("GaussianXPower", t0_ - 3 * w_, 3 * w_ + t0_, false, amp_),
      t0(t0_),
      w(w_),
      sigma(w_ / FWHM_PER_SIGMA),
      m(m_) {
  set_features({quantize(w, TIME_QUANTUM), static_cast<long long>(m)});
  kind = KIND_GAUSSIAN_X_POWER;
}

std::shared_ptr<std::vector<float>> GaussianXPower::real_model(double offset, std::size_t n,
                                                               double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  const double c = 3.0 * w + offset;
  const double d = (sigma + sigma) * sigma;
  const double power = static_cast<double>(m);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    o[i] = static_cast<float>(std::pow(x, power) * std::exp(-(x * x) / d));
  }
  return out;
}


}  // namespace divu
