#include "shapes/sech.hpp"

#include <cmath>

namespace divu {

Sech::Sech(double t0_, double w_, float amp_)
    : Shape(NAME, t0_ - 6 * w_, 6 * w_ + t0_, false, amp_), t0(t0_), w(w_), tau(w_ / FWHM_PER_SECH_TAU) {
  check_fields();
  set_support(2 * (6 * w));
}

SamplesPtr<float> Sech::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  // A zero width is the limit: no pulse (and an empty span).
  if (tau == 0) return out;
  const double c = 6.0 * w + offset;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * dt - c;
    o[i] = static_cast<float>(1.0 / std::cosh(x / tau));
  }
  return out;
}

}  // namespace divu
