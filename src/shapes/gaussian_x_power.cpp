#include "shapes/gaussian_x_power.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/validate.hpp"
#include "shapes/exp_values.hpp"
#include "shapes/gaussian.hpp"

namespace divu {

GaussianXPower::GaussianXPower(double t0_, double w_, float amp_, int m_)
    : Shape(NAME, t0_ - 3 * w_, 3 * w_ + t0_, false, amp_),
      t0(t0_),
      w(w_),
      sigma(w_ / FWHM_PER_SIGMA),
      m(m_) {
  check_fields();
  // |x|^m exp(-x^2 / (2 sigma^2)) peaks at x^2 = m sigma^2; every sample,
  // wherever the grid puts it, is at most that peak, computed in log space.
  if (m > 0 && sigma > 0) {
    const double pm = static_cast<double>(m);
    const double log_peak = 0.5 * pm * std::log(pm * sigma * sigma) - 0.5 * pm;
    const double peak = std::exp(log_peak);
    require_sample_bound(NAME, "m", peak);
    // Rounding the bound and the samples to float32 stays within 2^-20 of it.
    set_unit_peak(peak * (1 + 0x1p-20));
    require_float_range(NAME, "amp", this->peak());
  }
  set_support(2 * (3 * w));
}

SamplesPtr<float> GaussianXPower::real_model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<float>(n);
  float* o = out->data();
  const double c = 3.0 * w + offset;
  const double d = (sigma + sigma) * sigma;
  const double power = static_cast<double>(m);
  // A zero width (or one whose variance underflows) is the limit: no pulse.
  if (d == 0) return out;
  auto sample = [&](std::size_t i) {
    const double x = static_cast<double>(i) * dt - c;
    double v = std::pow(x, power) * std::exp(-(x * x) / d);
    // Far from the centre x^m overflows while the Gaussian underflows; their
    // product, bounded by the peak, is formed in log space instead.
    if (!std::isfinite(v)) {
      const double magnitude = std::exp(power * std::log(std::fabs(x)) - (x * x) / d);
      v = (x < 0 && (m & 1)) ? -magnitude : magnitude;
    }
    return static_cast<float>(v);
  };
  if (m < 0 || m > MAX_X_POWER) {
    for (std::size_t i = 0; i < n; ++i) o[i] = sample(i);
    return out;
  }
  // Mostly from the vectorised exp and powers, whose bound decides each
  // float; the formula for the rest.
  std::int32_t open[X_POWER_BLOCK];
  for (std::size_t i0 = 0; i0 < n; i0 += X_POWER_BLOCK) {
    const std::size_t len = std::min(X_POWER_BLOCK, n - i0);
    if (!x_power_floats(o + i0, open, i0, len, dt, c, d, m)) continue;
    for (std::size_t j = 0; j < len; ++j) {
      if (open[j]) o[i0 + j] = sample(i0 + j);
    }
  }
  return out;
}

}  // namespace divu
