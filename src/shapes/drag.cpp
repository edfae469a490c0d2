#include "shapes/drag.hpp"

#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"
#include "core/phasors.hpp"
#include "core/validate.hpp"
#include "shapes/cosine_values.hpp"
#include "shapes/exp_values.hpp"
#include "shapes/gaussian.hpp"

namespace divu {

namespace {
using c64 = std::complex<float>;
inline c64 make_c64(double re, double im) { return c64(static_cast<float>(re), static_cast<float>(im)); }

// The rounded phasors of theta = a * t, t = i * dt, into out: a table (the
// product is the same either way round). Without a detuning every theta is
// a zero whose sign is a's, and cos and sin of it are 1 and that zero.
void oscillation(c64* out, std::size_t n, double dt, double a) {
  if (a == 0) {
    const double theta = a * 0.0;
    std::fill(out, out + n, make_c64(std::cos(theta), std::sin(theta)));
    return;
  }
  fill_phasors(out, n, dt, a);
}
}  // namespace

DragEnvelope::DragEnvelope(std::string name_, double start, double end, double t0_, double w_, float amp_,
                           double coef_, double df_, double phase_)
    : Envelope(std::move(name_), start, end, true, amp_),
      t0(t0_),
      w(w_),
      coef(coef_),
      df(df_),
      phase(phase_) {
  // The cached samples turn from the grid's first sample on; the turn at
  // that sample's absolute time and the phase go into the scale.
  set_rotation(-TWO_PI * df, phase);
}

GaussianDRAG::GaussianDRAG(double t0_, double w_, float amp_, double coef_, double df_, double phase_)
    : Shape(NAME, t0_ - 3 * w_, 3 * w_ + t0_, t0_, w_, amp_, coef_, df_, phase_), sigma(w_ / FWHM_PER_SIGMA) {
  check_fields();
  // The quadrature coef * G'(t) peaks at |coef| exp(-1/2) / sigma. A zero
  // width (or one whose variance underflows) renders no pulse at all.
  double quadrature = 0;
  if (coef != 0 && sigma * sigma != 0) {
    quadrature = std::fabs(coef) * 0.6065306597126334 / sigma;
    require_sample_bound(NAME, "coef", quadrature);
  }
  // |G + i coef G'| <= 1 + the quadrature's peak; the rotations and float32
  // rounding stay within 2^-20 of that.
  set_unit_peak((1 + quadrature) * (1 + 0x1p-20));
  require_float_range(NAME, "amp", peak());
  set_support(2 * (3 * w));
}

SamplesPtr<c64> GaussianDRAG::complex_model(double offset, std::size_t n, double dt) const {
  const double c = 3.0 * w + offset;
  const double a = -TWO_PI * df;
  const double s2 = sigma * sigma;
  // A zero width (or one whose variance underflows) is the limit: no pulse.
  if (s2 == 0) return make_samples<c64>(n);
  // Every element is written: the oscillation, then the pulse times it.
  auto out = make_unzeroed_samples<c64>(n);
  c64* o = out->data();
  oscillation(o, n, dt, a);
  drag_times(o, n, dt, c, s2, coef);
  return out;
}

CosineDRAG::CosineDRAG(double t0_, double w_, float amp_, double coef_, double df_, double phase_)
    : Shape(NAME, t0_ - w_ * 0.5, w_ * 0.5 + t0_, t0_, w_, amp_, coef_, df_, phase_) {
  check_fields();
  // The quadrature peaks at |coef| pi / w; a zero width renders no pulse.
  double quadrature = 0;
  if (coef != 0 && w != 0) {
    quadrature = std::fabs(coef) * PI / w;
    require_sample_bound(NAME, "coef", quadrature);
  }
  set_unit_peak((1 + quadrature) * (1 + 0x1p-20));
  require_float_range(NAME, "amp", peak());
  set_support(w);
}

SamplesPtr<c64> CosineDRAG::complex_model(double offset, std::size_t n, double dt) const {
  const double a = -TWO_PI * df;
  const double half = 0.5 * w;
  const double c = offset + 0.5 * w;
  const double b = (coef * PI) / w;
  // A zero width is the limit: no pulse (and no sample lies inside it).
  if (w == 0) return make_samples<c64>(n);
  auto out = make_unzeroed_samples<c64>(n);
  c64* o = out->data();
  oscillation(o, n, dt, a);
  cosine_drag_times(o, n, dt, c, half, w, b);
  return out;
}

}  // namespace divu
