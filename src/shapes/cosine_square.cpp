#include "shapes/cosine_square.hpp"

#include <cmath>

#include "core/first_true.hpp"
#include "core/numbers.hpp"
#include "shapes/cosine_values.hpp"
#include "shapes/fill_run.hpp"

namespace divu {

CosineSquare::CosineSquare(double t0_, double tlen_, double w_, float amp_)
    : Shape(NAME, t0_ - w_, (t0_ + tlen_) + w_, false, amp_), t0(t0_), tlen(tlen_), w(w_) {
  check_fields();
  set_support((w + tlen) + w);
}

template <class T>
SamplesPtr<T> CosineSquare::model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const {
  // Every sample is written below, imaginary parts included.
  auto out = make_unzeroed_samples<T>(n);
  T* o = out->data();
  const double c = w + offset;
  const double k = PI / (2.0 * w);
  // x is the time from t0, y = x - tlen the time from the top's end; both
  // grow with i (each step of their evaluation rounds monotonically), so the
  // samples with x < 0 come first and those with y > 0 last, the top between.
  auto x_of = [&](std::size_t i) { return static_cast<double>(i) * dt - c; };
  const std::size_t top = first_true(0, n, [&](std::size_t i) { return !(x_of(i) < 0); });
  const std::size_t tail = first_true(top, n, [&](std::size_t i) { return x_of(i) - tlen > 0; });
  fill_run(o + top, tail - top, T(1.0f));
  runs.note(top, tail, T(1.0f));
  // A zero width has no ramps (and their argument is undefined): they are 0.
  const bool ramps = w != 0;
  constexpr std::size_t stride = sizeof(T) / sizeof(float);
  if (!ramps || stride != 1) {
    fill_run(o, top, T(0.0f));
    fill_run(o + tail, n - tail, T(0.0f));
  }
  if (!ramps) {
    runs.note(0, top, T(0.0f));
    runs.note(tail, n, T(0.0f));
    return out;
  }
  // sin^2 of k (x + w) rising, cos^2 of k y falling (y = x + -tlen to the
  // bit); the real parts only, over imaginary parts set to zero first.
  cosine_square_floats(reinterpret_cast<float*>(o), stride, 0, top, dt, c, w, k, false);
  cosine_square_floats(reinterpret_cast<float*>(o + tail), stride, tail, n, dt, c, -tlen, k, true);
  return out;
}

template SamplesPtr<float> CosineSquare::model<float>(double, std::size_t, double, SampleRuns<float>&) const;
template SamplesPtr<std::complex<float>> CosineSquare::model<std::complex<float>>(
    double, std::size_t, double, SampleRuns<std::complex<float>>&) const;

}  // namespace divu
