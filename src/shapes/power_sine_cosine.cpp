#include "shapes/power_sine_cosine.hpp"

#include <cmath>

#include "core/numbers.hpp"
#include "core/validate.hpp"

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
  for (std::size_t i = 0; i < count; ++i) {
    const double phi = ((static_cast<double>(i) * dt - offset) * pk) / tlen + phase;
    // On a vanishing length the phase can overflow: no sample is defined there.
    o[i] = std::isfinite(phi) ? static_cast<float>(std::pow(std::cos(phi), pn) * std::pow(std::sin(phi), pm))
                              : 0.0f;
  }
  return out;
}

}  // namespace divu
