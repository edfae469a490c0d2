#include "shapes/gaussian_square.hpp"

#include <cmath>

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
  for (std::size_t i = 0; i < n; ++i) {
    // x is the time from t0, y the time from the top's end.
    const double x = static_cast<double>(i) * dt - c;
    const double y = x - tlen;
    if (x < 0) {
      if (edges) o[i] = static_cast<float>(std::exp(-(x * x) / d));
    } else if (y > 0) {
      if (edges) o[i] = static_cast<float>(std::exp(-(y * y) / d));
    } else {
      o[i] = 1.0f;
    }
  }
  return out;
}

}  // namespace divu
