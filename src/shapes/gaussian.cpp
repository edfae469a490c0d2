#include "shapes/gaussian.hpp"

#include <cmath>

#include "core/validate.hpp"

namespace divu {

Gaussian::Gaussian(double t0_, double w_, float amp_)
    : Shape(NAME, t0_ - 3 * w_, 3 * w_ + t0_, false, amp_), t0(t0_), w(w_), sigma(w_ / FWHM_PER_SIGMA) {
  check_fields();
  set_support(2 * (3 * w));
}

SamplesPtr<float> Gaussian::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  const double c = 3.0 * w + offset;
  const double d = (sigma + sigma) * sigma;
  // A zero width (or one whose variance underflows) is the limit: no pulse.
  if (d == 0) return out;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    o[i] = static_cast<float>(std::exp(-(x * x) / d));
  }
  return out;
}

}  // namespace divu
