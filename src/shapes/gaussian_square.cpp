#include "shapes/gaussian_square.hpp"

#include <algorithm>
#include <cmath>

#include "core/first_true.hpp"
#include "shapes/exp_values.hpp"
#include "shapes/fill_run.hpp"
#include "shapes/gaussian.hpp"

namespace divu {

GaussianSquare::GaussianSquare(double t0_, double tlen_, double w_, float amp_)
    : Shape(NAME, t0_ - 3 * w_, (t0_ + tlen_) + 3 * w_, false, amp_),
      t0(t0_),
      tlen(tlen_),
      w(w_),
      sigma(w_ / FWHM_PER_SIGMA) {
  check_fields();
  set_support((3 * w + tlen) + 3 * w);
}

template <class T>
SamplesPtr<T> GaussianSquare::model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const {
  // Every sample is written below, imaginary parts included.
  auto out = make_unzeroed_samples<T>(n);
  T* o = out->data();
  const double c = 3.0 * w + offset;
  const double d = (sigma + sigma) * sigma;
  // x is the time from t0, y = x - tlen the time from the top's end; both
  // grow with i (each step of their evaluation rounds monotonically), so the
  // samples with x < 0 come first and those with y > 0 last, the top between.
  auto x_of = [&](std::size_t i) { return static_cast<double>(i) * dt - c; };
  const std::size_t top = first_true(0, n, [&](std::size_t i) { return !(x_of(i) < 0); });
  const std::size_t tail = first_true(top, n, [&](std::size_t i) { return x_of(i) - tlen > 0; });
  fill_run(o + top, tail - top, T(1.0f));
  runs.note(top, tail, T(1.0f));
  // A zero width (or a variance that underflows) has no edges: they are 0.
  constexpr std::size_t stride = sizeof(T) / sizeof(float);
  if (d == 0 || stride != 1) {
    fill_run(o, top, T(0.0f));
    fill_run(o + tail, n - tail, T(0.0f));
  }
  if (d == 0) {
    runs.note(0, top, T(0.0f));
    runs.note(tail, n, T(0.0f));
    return out;
  }
  // The real parts only, over imaginary parts set to zero first.
  gauss_floats(reinterpret_cast<float*>(o), stride, 0, top, dt, c, 0.0, d);
  gauss_floats(reinterpret_cast<float*>(o + tail), stride, tail, n, dt, c, tlen, d);
  return out;
}

template SamplesPtr<float> GaussianSquare::model<float>(double, std::size_t, double,
                                                        SampleRuns<float>&) const;
template SamplesPtr<std::complex<float>> GaussianSquare::model<std::complex<float>>(
    double, std::size_t, double, SampleRuns<std::complex<float>>&) const;

}  // namespace divu
