#include "shapes/cosine_square.hpp"

#include <cmath>

#include "core/numbers.hpp"

namespace divu {

namespace {
inline float squared(double v) { return static_cast<float>(v * v); }
}  // namespace

CosineSquare::CosineSquare(double t0_, double tlen_, double w_, float amp_)
    : Shape(NAME, t0_ - w_, (t0_ + tlen_) + w_, false, amp_), t0(t0_), tlen(tlen_), w(w_) {
  check_fields();
  set_support((w + tlen) + w);
}

SamplesPtr<float> CosineSquare::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  const double c = w + offset;
  const double k = PI / (2.0 * w);
  // A zero width has no ramps (and their argument is undefined): they stay 0.
  const bool ramps = w != 0;
  for (std::size_t i = 0; i < n; ++i) {
    // x is the time from t0, y the time from the top's end.
    const double x = static_cast<double>(i) * dt - c;
    const double y = x - tlen;
    if (x < 0) {
      if (ramps) o[i] = squared(std::sin(k * (x + w)));
    } else if (y > 0) {
      if (ramps) o[i] = squared(std::cos(k * y));
    } else {
      o[i] = 1.0f;
    }
  }
  return out;
}

}  // namespace divu
