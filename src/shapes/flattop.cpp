#include "shapes/flattop.hpp"

#include <cmath>

#include "core/validate.hpp"

namespace divu {

namespace {
constexpr double TWO_SQRT_LN2 = 1.6651092223153954;

// erf(x * scale). A zero-width edge has an infinite scale: the edge is hard,
// erf(+-inf) = +-1, and a sample exactly on it gets erf's value at 0.
inline double edge(double x, double scale) {
  const double y = x * scale;
  return std::isnan(y) ? 0.0 : std::erf(y);
}
}  // namespace

Flattop::Flattop(double t0_, double tlen_, double w_left_, double w_right_, float amp_)
    : Shape("Flattop", t0_ - 3 * w_left_, (tlen_ + t0_) + 3 * w_right_, false, amp_),
      t0(t0_),
      tlen(tlen_),
      w_left(w_left_),
      w_right(w_right_),
      erf_scale_left(TWO_SQRT_LN2 / w_left_),
      erf_scale_right(TWO_SQRT_LN2 / w_right_) {
  require_finite("Flattop", "t0", t0);
  require_extent("Flattop", "tlen", tlen, TIME_QUANTUM);
  require_extent("Flattop", "w_left", w_left, TIME_QUANTUM);
  require_extent("Flattop", "w_right", w_right, TIME_QUANTUM);
  require_amplitude("Flattop", amp);
  set_features(
      {quantize(w_left, TIME_QUANTUM), quantize(w_right, TIME_QUANTUM), quantize(tlen, TIME_QUANTUM)});
  kind = KIND_FLATTOP;
}

std::shared_ptr<std::vector<float>> Flattop::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  const double a = 3.0 * w_left + offset;
  const double b = a + tlen;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt;
    o[i] = static_cast<float>((edge(b - t, erf_scale_right) - edge(a - t, erf_scale_left)) * 0.5);
  }
  return out;
}

}  // namespace divu
