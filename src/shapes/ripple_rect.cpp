#include "shapes/ripple_rect.hpp"

#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"
#include "core/validate.hpp"

#include "shapes/cerf_bridge.h"
#include "shapes/erf_limits.hpp"
#include "shapes/fill_run.hpp"

namespace divu {

namespace {
constexpr double SQRT_LN2 = 0.8325546111576977;

// Above this value of p^2 the factors exp(-p^2) and erf(x + i p) of a ripple
// term leave the range of a double (the first underflows to 0, the second
// overflows), so their product is formed without either factor alone.
constexpr double DIRECT_LIMIT = 500.0;

// exp(-p^2) * erf(x + i p). With z = x + i p, erf(z) = 1 - exp(-z^2) w(i z) and
// exp(-p^2 - z^2) = exp(-x^2 - 2 i x p); for x >= 0, i z lies in the upper half
// plane where |w| <= 1, and erf(-conj(z)) = -conj(erf(z)) covers x < 0.
std::complex<double> damped_cerf(double x, double p) {
  if (x < 0) return -std::conj(damped_cerf(-x, p));
  return std::exp(-(p * p)) - std::exp(std::complex<double>(-(x * x), -2.0 * x * p)) * faddeeva({-p, x});
}

template <class T>
T store(double v);
template <>
float store<float>(double v) {
  return static_cast<float>(v);
}
template <>
std::complex<float> store<std::complex<float>>(double v) {
  return {static_cast<float>(v), 0.0f};
}
}  // namespace

RippleRect::RippleRect(double t0_, double tlen_, float amp_, double w_, double ripple0_, double ripple1_,
                       double ripple2_, double ripple3_)
    : Shape(NAME, t0_ - 3 * w_, 3 * w_ + (tlen_ + t0_), false, amp_),
      t0(t0_),
      tlen(tlen_),
      w(w_),
      ripple0(ripple0_),
      ripple1(ripple1_),
      ripple2(ripple2_),
      ripple3(ripple3_) {
  check_fields();
  set_support((3 * w + tlen) + 3 * w);
  // The edge term is |1 - ripple1 - ripple3| / 2 times a difference of two
  // erf values (at most 2); a ripple term is |ripple| / 2 times the integral
  // of the kernel against a unit phasor over the rectangle (at most 2).
  set_unit_peak((std::fabs(1.0 - ripple1 - ripple3) + std::fabs(ripple0) + std::fabs(ripple1) +
                 std::fabs(ripple2) + std::fabs(ripple3)) *
                (1 + 0x1p-20));
  require_float_range(NAME, "amp", peak());
}

template <class T>
SamplesPtr<T> RippleRect::model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const {
  auto out = make_samples<T>(n);
  const double r[4] = {ripple0, ripple1, ripple2, ripple3};
  const double s = (w + 1e-10) * 0.5 / SQRT_LN2;
  const double a = 3.0 * w + offset;
  const double b = tlen + a;
  const double c = (a + b) * 0.5;
  const double dc = (1.0 - ripple1 - ripple3) * 0.5;

  // A rectangle of zero length is zero everywhere; the ripple terms would
  // divide by the length and give no numbers at all.
  if (tlen == 0) return out;

  // Per-harmonic constants; a ripple of amplitude 0 contributes nothing and
  // its two cerf calls are skipped.
  double omega[4], p[4], weight[4];
  bool active[4], direct[4];
  for (int j = 0; j < 4; ++j) {
    const double nu = std::pow(2.0, j >> 1);
    omega[j] = PI * nu;
    p[j] = (s * omega[j] * 0.5) / tlen;
    direct[j] = p[j] * p[j] <= DIRECT_LIMIT;
    // A wide kernel folds exp(-p^2) into the damped error functions instead.
    weight[j] = direct[j] ? (0.5 * r[j]) * std::exp(-(p[j] * p[j])) : 0.5 * r[j];
    active[j] = r[j] != 0;
  }

  bool any_active = false;
  for (int j = 0; j < 4; ++j) any_active = any_active || active[j];

  auto h_arg = [&](std::size_t i) { return (static_cast<double>(i) * dt - a) / s; };
  auto l_arg = [&](std::size_t i) { return (static_cast<double>(i) * dt - b) / s; };
  // Sample i with its two erf terms given.
  auto sample = [&](std::size_t i, double erf_h, double erf_l) {
    const double t = static_cast<double>(i) * dt;
    const double h = (t - a) / s;
    const double l = (t - b) / s;
    double acc = (erf_h - erf_l) * dc;
    for (int j = 0; j < 4; ++j) {
      if (!active[j]) continue;
      const std::complex<double> D =
          direct[j] ? cerf({h, p[j]}) - cerf({l, p[j]}) : damped_cerf(h, p[j]) - damped_cerf(l, p[j]);
      const std::complex<double> E = std::exp(std::complex<double>(0.0, omega[j] * (t - c) / tlen));
      const std::complex<double> P = E * D;
      const double term = ((j & 1) == 0 ? P.imag() : P.real()) * weight[j];
      // A kernel immensely wider than the length overflows p or the phase;
      // the ripple is then smoothed away entirely (its term tends to 0).
      if (std::isfinite(term)) acc = term + acc;
    }
    return store<T>(acc);
  };

  // Both erf arguments rise with i: erf is exactly -1 over a first run of
  // samples and exactly +1 over a last one (found as for Flattop), and those
  // calls are skipped.
  ErfRuns hr{0, n, -1.0, 1.0}, lr{0, n, -1.0, 1.0};
  if (s > 0 && dt > 0) {
    hr = erf_runs(n, false, h_arg);
    lr = erf_runs(n, false, l_arg);
  }
  std::size_t cuts[6] = {0, hr.head_end, hr.tail_begin, lr.head_end, lr.tail_begin, n};
  std::sort(cuts, cuts + 6);
  for (int k = 0; k < 5; ++k) {
    const std::size_t lo = cuts[k], hi = cuts[k + 1];
    if (lo >= hi) continue;
    double eh, el;
    const bool h_known = hr.known(lo, eh);
    const bool l_known = lr.known(lo, el);
    if (h_known && l_known && !any_active) {
      const T v = sample(lo, eh, el);
      fill_run(out->data() + lo, hi - lo, v);
      runs.note(lo, hi, v);
      continue;
    }
    for (std::size_t i = lo; i < hi; ++i) {
      (*out)[i] = sample(i, h_known ? eh : std::erf(h_arg(i)), l_known ? el : std::erf(l_arg(i)));
    }
  }
  return out;
}

template SamplesPtr<float> RippleRect::model<float>(double, std::size_t, double, SampleRuns<float>&) const;
template SamplesPtr<std::complex<float>> RippleRect::model<std::complex<float>>(
    double, std::size_t, double, SampleRuns<std::complex<float>>&) const;

}  // namespace divu
