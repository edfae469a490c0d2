#include "shapes/sech.hpp"

#include <cmath>

#include "shapes/exp_values.hpp"

namespace divu {

Sech::Sech(double t0_, double w_, float amp_)
    : Shape(NAME, t0_ - 6 * w_, 6 * w_ + t0_, false, amp_), t0(t0_), w(w_), tau(w_ / FWHM_PER_SECH_TAU) {
  check_fields();
  set_support(2 * (6 * w));
}

SamplesPtr<float> Sech::real_model(double offset, std::size_t n, double dt) const {
  // A zero width is the limit: no pulse (and an empty span).
  if (tau == 0) return make_samples<float>(n);
  // Every sample is written.
  auto out = make_unzeroed_samples<float>(n);
  sech_floats(out->data(), n, dt, 6.0 * w + offset, tau);
  return out;
}

}  // namespace divu
