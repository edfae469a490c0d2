#include "shapes/power_sine_cosine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/numbers.hpp"
#include "core/validate.hpp"
#include "shapes/cosine_values.hpp"

namespace divu {

PowerSineCosine::PowerSineCosine(double t0_, double tlen_, float amp_, int m_, int n_, double k_,
                                 double phase_)
    : Shape(NAME, t0_, tlen_ + t0_, false, amp_), t0(t0_), tlen(tlen_), m(m_), n(n_), k(k_), phase(phase_) {
  check_fields();
  set_support(tlen);
}

SamplesPtr<float> PowerSineCosine::real_model(double offset, std::size_t count, double dt) const {
  auto out = make_samples<float>(count);
  float* o = out->data();
  const double pm = static_cast<double>(m);
  const double pn = static_cast<double>(n);
  const double pk = PI * k;
  // A zero length is a pulse of no duration: no samples at all.
  if (tlen == 0) return out;
  auto sample = [&](std::size_t i) {
    const double phi = ((static_cast<double>(i) * dt - offset) * pk) / tlen + phase;
    // On a vanishing length the phase can overflow: no sample is defined there.
    return std::isfinite(phi) ? static_cast<float>(std::pow(std::cos(phi), pn) * std::pow(std::sin(phi), pm))
                              : 0.0f;
  };
  if (m < 0 || n < 0 || m > MAX_TRIG_POWER || n > MAX_TRIG_POWER) {
    for (std::size_t i = 0; i < count; ++i) o[i] = sample(i);
    return out;
  }
  // Mostly from the vectorised cosine and sine and their powers, whose bound
  // decides each float; the formula for the rest.
  std::int32_t open[TRIG_POWER_BLOCK];
  for (std::size_t i0 = 0; i0 < count; i0 += TRIG_POWER_BLOCK) {
    const std::size_t len = std::min(TRIG_POWER_BLOCK, count - i0);
    if (!power_sine_cosine_floats(o + i0, open, i0, len, dt, offset, pk, tlen, phase, m, n)) continue;
    for (std::size_t j = 0; j < len; ++j) {
      if (open[j]) o[i0 + j] = sample(i0 + j);
    }
  }
  return out;
}

}  // namespace divu
