#include "shapes/flattop.hpp"

#include <algorithm>
#include <cmath>

#include "shapes/erf_limits.hpp"

namespace divu {

namespace {
constexpr double TWO_SQRT_LN2 = 1.6651092223153954;

// One edge term: erf of the scaled distance to the edge.
inline double edge(double y) { return std::erf(y); }

// The sample from its two edge terms, as the sample formula forms it.
inline double combine(double right, double left) { return (right - left) * 0.5; }

template <class T>
inline T store(double v) {
  return T(static_cast<float>(v));
}

// First index in [lo, hi) at which pred turns true, for a predicate that is
// false and then true along the indices.
template <class Pred>
std::size_t first_true(std::size_t lo, std::size_t hi, Pred pred) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// How an edge term is had over a run of samples: computed, or the value erf
// is known to return there.
enum class Term { compute, plus_one, minus_one };

inline double known(Term m) { return m == Term::plus_one ? 1.0 : -1.0; }
}  // namespace

Flattop::Flattop(double t0_, double tlen_, double w_left_, double w_right_, float amp_)
    : Shape("Flattop", t0_ - 3 * w_left_, (tlen_ + t0_) + 3 * w_right_, false, amp_),
      t0(t0_),
      tlen(tlen_),
      w_left(w_left_),
      w_right(w_right_),
      erf_scale_left(TWO_SQRT_LN2 / w_left_),
      erf_scale_right(TWO_SQRT_LN2 / w_right_) {
  set_features({quantize(w_left, TIME_QUANTUM), quantize(w_right, TIME_QUANTUM),
                quantize(tlen, TIME_QUANTUM)});
  kind = KIND_FLATTOP;
}

// Sample i is combine(edge((b - t) * sr), edge((a - t) * sl)) with t = i * dt.
// Both arguments fall as i grows (each step of their evaluation rounds
// monotonically), so each term is erf's +1 over a first run of samples, erf's
// -1 over a last run, and varies only in between. The runs are found by
// binary search on the very expressions the loop evaluates, against the
// arguments where erf is exactly +-1: the skipped calls would have returned
// those values, and the samples are the formula's own bits.
template <class T>
std::shared_ptr<std::vector<T>> Flattop::model(double offset, std::size_t n, double dt) const {
  auto out = make_samples<T>(n);
  T* o = out->data();
  const double a = 3.0 * w_left + offset;
  const double b = a + tlen;
  const double sr = erf_scale_right;
  const double sl = erf_scale_left;
  auto right_arg = [&](std::size_t i) { return (b - static_cast<double>(i) * dt) * sr; };
  auto left_arg = [&](std::size_t i) { return (a - static_cast<double>(i) * dt) * sl; };

  if (!(sr > 0 && sl > 0 && dt > 0)) {
    // Negative or undefined scales: no monotone runs to rely on.
    for (std::size_t i = 0; i < n; ++i) o[i] = store<T>(combine(edge(right_arg(i)), edge(left_arg(i))));
    return out;
  }

  const ErfLimits& lim = erf_limits();
  // Term saturated at +1 before r1 (l1) and at -1 from r2 (l2) on.
  const std::size_t r1 = first_true(0, n, [&](std::size_t i) { return !(right_arg(i) >= lim.upper); });
  const std::size_t r2 = first_true(r1, n, [&](std::size_t i) { return right_arg(i) <= lim.lower; });
  const std::size_t l1 = first_true(0, n, [&](std::size_t i) { return !(left_arg(i) >= lim.upper); });
  const std::size_t l2 = first_true(l1, n, [&](std::size_t i) { return left_arg(i) <= lim.lower; });

  std::size_t cuts[6] = {0, r1, r2, l1, l2, n};
  std::sort(cuts, cuts + 6);
  for (int c = 0; c < 5; ++c) {
    const std::size_t lo = cuts[c], hi = cuts[c + 1];
    if (lo >= hi) continue;
    const Term rm = lo < r1 ? Term::plus_one : (lo >= r2 ? Term::minus_one : Term::compute);
    const Term lm = lo < l1 ? Term::plus_one : (lo >= l2 ? Term::minus_one : Term::compute);
    if (rm != Term::compute && lm != Term::compute) {
      std::fill(o + lo, o + hi, store<T>(combine(known(rm), known(lm))));
    } else if (rm == Term::compute && lm == Term::compute) {
      for (std::size_t i = lo; i < hi; ++i) o[i] = store<T>(combine(edge(right_arg(i)), edge(left_arg(i))));
    } else if (rm == Term::compute) {
      const double l = known(lm);
      for (std::size_t i = lo; i < hi; ++i) o[i] = store<T>(combine(edge(right_arg(i)), l));
    } else {
      const double r = known(rm);
      for (std::size_t i = lo; i < hi; ++i) o[i] = store<T>(combine(r, edge(left_arg(i))));
    }
  }
  return out;
}

std::shared_ptr<std::vector<float>> Flattop::real_model(double offset, std::size_t n, double dt) const {
  return model<float>(offset, n, dt);
}

std::shared_ptr<std::vector<std::complex<float>>> Flattop::complex_model(double offset, std::size_t n,
                                                                         double dt) const {
  return model<std::complex<float>>(offset, n, dt);
}

}  // namespace divu
