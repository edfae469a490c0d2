#include "shapes/flattop.hpp"

#include <algorithm>
#include <cmath>

#include "core/validate.hpp"
#include "shapes/erf_edges.hpp"
#include "shapes/erf_limits.hpp"
#include "shapes/fill_run.hpp"

namespace divu {

namespace {
constexpr double TWO_SQRT_LN2 = 1.6651092223153954;

template <class T>
inline T store(double v) {
  return T(static_cast<float>(v));
}

}  // namespace

Flattop::Flattop(double t0_, double tlen_, double w_left_, double w_right_, float amp_)
    : Shape(NAME, t0_ - 3 * w_left_, (tlen_ + t0_) + 3 * w_right_, false, amp_),
      t0(t0_),
      tlen(tlen_),
      w_left(w_left_),
      w_right(w_right_),
      erf_scale_left(TWO_SQRT_LN2 / w_left_),
      erf_scale_right(TWO_SQRT_LN2 / w_right_) {
  check_fields();
  set_support((3 * w_left + tlen) + 3 * w_right);
}

// Sample i is edge_sample(edge_term((b - t) * sr), edge_term((a - t) * sl))
// with t = i * dt (a zero-width edge has an infinite scale: the edge is hard,
// erf(+-inf) = +-1, and a sample exactly on it, 0 * inf, gets erf's value at
// 0).
// Both arguments fall as i grows (each step of their evaluation rounds
// monotonically), so each term is erf's +1 over a first run of samples, erf's
// -1 over a last run, and varies only in between. The runs are found by
// binary search on the very expressions the loop evaluates, against the
// arguments where erf is exactly +-1: the skipped calls would have returned
// those values, and the samples are the formula's own bits. In between,
// erf_edge_samples gives the same floats, mostly without calling std::erf.
template <class T>
SamplesPtr<T> Flattop::model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const {
  // Every sample is written below, imaginary parts included.
  auto out = make_unzeroed_samples<T>(n);
  T* o = out->data();
  const double a = 3.0 * w_left + offset;
  const double b = a + tlen;
  const double sr = erf_scale_right;
  const double sl = erf_scale_left;
  auto right_arg = [&](std::size_t i) { return (b - static_cast<double>(i) * dt) * sr; };
  auto left_arg = [&](std::size_t i) { return (a - static_cast<double>(i) * dt) * sl; };

  if (!(sr > 0 && sl > 0 && dt > 0)) {
    // Negative or undefined scales: no monotone runs to rely on.
    for (std::size_t i = 0; i < n; ++i)
      o[i] = store<T>(edge_sample(edge_term(right_arg(i)), edge_term(left_arg(i))));
    return out;
  }

  const ErfRuns right = erf_runs(n, true, right_arg);
  const ErfRuns left = erf_runs(n, true, left_arg);
  std::size_t cuts[6] = {0, right.head_end, right.tail_begin, left.head_end, left.tail_begin, n};
  std::sort(cuts, cuts + 6);
  for (int c = 0; c < 5; ++c) {
    const std::size_t lo = cuts[c], hi = cuts[c + 1];
    if (lo >= hi) continue;
    // No run starts or ends inside [lo, hi): each term is known over all of
    // it or over none of it.
    double r = 0, l = 0;
    const bool r_known = right.known(lo, r);
    const bool l_known = left.known(lo, l);
    if (r_known && l_known) {
      const T v = store<T>(edge_sample(r, l));
      fill_run(o + lo, hi - lo, v);
      runs.note(lo, hi, v);
      continue;
    }
    // The real parts only, over imaginary parts set to zero first.
    constexpr std::size_t stride = sizeof(T) / sizeof(float);
    if (stride != 1) fill_run(o + lo, hi - lo, T(0));
    erf_edge_samples(reinterpret_cast<float*>(o + lo), stride, lo, hi, ErfTerm{b, dt, sr, r_known, r},
                     ErfTerm{a, dt, sl, l_known, l});
  }
  return out;
}

template SamplesPtr<float> Flattop::model<float>(double, std::size_t, double, SampleRuns<float>&) const;
template SamplesPtr<std::complex<float>> Flattop::model<std::complex<float>>(
    double, std::size_t, double, SampleRuns<std::complex<float>>&) const;

}  // namespace divu
