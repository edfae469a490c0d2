#include "shapes/gaussian_square.hpp"

#include <algorithm>
#include <cmath>

#include "core/first_true.hpp"
#include "shapes/gauss_values.hpp"
#include "shapes/gaussian.hpp"

namespace divu {

GaussianSquare::GaussianSquare(double t0_, double tlen_, double w_, float amp_)
    : Shape(NAME, t0_ - 3 * w_, (t0_ + tlen_) + 3 * w_, false, amp_),
      t0(t0_),
      tlen(tlen_),
      w(w_),
      sigma(w_ / FWHM_PER_SIGMA) {
  check_fields();
  set_support((3 * w + tlen) + 3 * w);
}

SamplesPtr<float> GaussianSquare::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  const double c = 3.0 * w + offset;
  const double d = (sigma + sigma) * sigma;
  // A zero width (or a variance that underflows) has no edges: they stay 0.
  const bool edges = d != 0;
  // x is the time from t0, y the time from the top's end; both grow with i
  // (each step of their evaluation rounds monotonically), so the samples
  // with x < 0 come first and those with y > 0 last, the top between.
  auto x_of = [&](std::size_t i) { return static_cast<double>(i) * dt - c; };
  const std::size_t top = first_true(0, n, [&](std::size_t i) { return !(x_of(i) < 0); });
  const std::size_t tail = first_true(top, n, [&](std::size_t i) { return x_of(i) - tlen > 0; });
  if (edges) {
    gauss_floats(o, 0, top, dt, c, 0.0, d);
    gauss_floats(o + tail, tail, n, dt, c, tlen, d);
  }
  std::fill(o + top, o + tail, 1.0f);
  return out;
}

}  // namespace divu
