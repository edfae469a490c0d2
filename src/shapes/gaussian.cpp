#include "shapes/gaussian.hpp"

#include <cmath>

#include "core/validate.hpp"
#include "shapes/exp_values.hpp"

namespace divu {

Gaussian::Gaussian(double t0_, double w_, float amp_)
    : Shape(NAME, t0_ - 3 * w_, 3 * w_ + t0_, false, amp_), t0(t0_), w(w_), sigma(w_ / FWHM_PER_SIGMA) {
  check_fields();
  set_support(2 * (3 * w));
}

SamplesPtr<float> Gaussian::real_model(double offset, std::size_t n, double dt) const {
  const double c = 3.0 * w + offset;
  const double d = (sigma + sigma) * sigma;
  // A zero width (or one whose variance underflows) is the limit: no pulse.
  if (d == 0) return make_samples<float>(n);
  // Every sample is written.
  auto out = make_unzeroed_samples<float>(n);
  gauss_floats(out->data(), 1, 0, n, dt, c, 0.0, d);
  return out;
}

}  // namespace divu
