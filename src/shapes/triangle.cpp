/*
 * Computes a linear ramp sample by sample, from the time elapsed since the pulse's start.
 */
#include "shapes/triangle.hpp"

#include "core/validate.hpp"

namespace divu {

Triangle::Triangle(double t0_, double tlen_, float amp_, bool fall_)
    : Shape(NAME, t0_, tlen_ + t0_, false, amp_), t0(t0_), tlen(tlen_), fall(fall_) {
  check_fields();
  set_support(tlen);
}

SamplesPtr<float> Triangle::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  for (std::size_t i = 0; i < n; ++i) {
    const double tau = static_cast<double>(i) * dt - offset;
    // Also guards the division: with tlen = 0 no tau passes. For tlen = 2, tau = 0.5 gives 0.25
    // rising or 0.75 falling.
    if (tau >= 0 && tau < tlen) {
      o[i] = static_cast<float>(fall ? 1 - tau / tlen : tau / tlen);
    } else {
      o[i] = 0.0f;
    }
  }
  return out;
}

}  // namespace divu
