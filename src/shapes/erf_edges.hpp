#pragma once
#include <cmath>
#include <cstddef>

namespace divu {

// One erf term of an edge: erf(y) with y = (origin - i * step) * scale, the
// scaled distance of sample i to the edge; a NaN argument (a sample exactly
// on a hard edge, 0 * inf) counts as 0. Over a range where erf is exactly
// +-1 (a run) the term is `known` and equal to `value`.
struct ErfTerm {
  double origin;
  double step;
  double scale;
  bool known;
  double value;

  double arg(std::size_t i) const { return (origin - static_cast<double>(i) * step) * scale; }
};

// The edge sample formula evaluated directly: the reference whose floats the
// fast path reproduces.
inline double edge_term(double y) { return std::isnan(y) ? 0.0 : std::erf(y); }
inline double edge_sample(double right, double left) { return (right - left) * 0.5; }

// out[(i - lo) * stride] = float(edge_sample(edge_term(right), edge_term(left)))
// for i in [lo, hi), each the very float that the formula with std::erf gives
// (a known term taken as its value). The arguments must never increase with
// i. Only those floats are written.
void erf_edge_samples(float* out, std::size_t stride, std::size_t lo, std::size_t hi, const ErfTerm& right,
                      const ErfTerm& left);

}  // namespace divu
