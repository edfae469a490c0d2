#include "shapes/flattop.hpp"

#include <cmath>


namespace divu {

namespace {
constexpr double TWO_SQRT_LN2 = 1.6651092223153954;
}

Flattop::Flattop(double t0_, double tlen_, double w_left_, double w_right_, float amp_)
    : Shape("Flattop", t0_ - 3 * w_left_, (tlen_ + t0_) + 3 * w_right_, false, amp_),
      t0(t0_),
      tlen(tlen_),
      w_left(w_left_),
      w_right(w_right_),
      erf_scale_left(TWO_SQRT_LN2 / w_left_),
      erf_scale_right(TWO_SQRT_LN2 / w_right_) {
  set_features({quantize(w_left, TIME_QUANTUM), quantize(w_right, TIME_QUANTUM),
                quantize(tlen, TIME_QUANTUM)});
  kind = KIND_FLATTOP;
}

std::shared_ptr<std::vector<float>> Flattop::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  const double a = 3.0 * w_left + offset;
  const double b = a + tlen;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt;
    o[i] = static_cast<float>((std::erf((b - t) * erf_scale_right) - std::erf((a - t) * erf_scale_left)) * 0.5);
  }
  return out;
}


}  // namespace divu
