#include "shapes/rect.hpp"

#include "core/validate.hpp"

namespace divu {

Rect::Rect(double t0_, double tlen_, float amp_)
    : Shape(NAME, t0_, tlen_ + t0_, false, amp_), t0(t0_), tlen(tlen_) {
  check_fields();
  set_support(tlen);
}

std::shared_ptr<std::vector<float>> Rect::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  for (std::size_t i = 0; i < n; ++i) {
    const double tau = static_cast<double>(i) * dt - offset;
    o[i] = (tau >= 0 && tau < tlen) ? 1.0f : 0.0f;
  }
  return out;
}

}  // namespace divu
