#include "shapes/rect.hpp"

#include <algorithm>

#include "core/first_true.hpp"
#include "core/validate.hpp"

namespace divu {

Rect::Rect(double t0_, double tlen_, float amp_)
    : Shape(NAME, t0_, tlen_ + t0_, false, amp_), t0(t0_), tlen(tlen_) {
  check_fields();
  set_support(tlen);
}

// The time from t0, i * dt - offset, rises with i (each step of its
// evaluation rounds monotonically), so the samples with 0 <= tau < tlen are
// one run: its ends are found by bisection on the very expression and the run
// filled, the same bits as testing every sample.
SamplesPtr<float> Rect::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  auto tau = [&](std::size_t i) { return static_cast<double>(i) * dt - offset; };
  const std::size_t begin = first_true(0, n, [&](std::size_t i) { return tau(i) >= 0.0; });
  const std::size_t end = std::max(begin, first_true(0, n, [&](std::size_t i) { return tau(i) >= tlen; }));
  std::fill(o + begin, o + end, 1.0f);
  return out;
}

}  // namespace divu
