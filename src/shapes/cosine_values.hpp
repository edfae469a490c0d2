#pragma once

#include <complex>
#include <cstddef>

namespace divu {

// CosineDRAG and CosineSquare samples with the floats of std::cos and std::sin, mostly
// without calling them: a vectorised cosine and sine whose error bound
// decides each float, and the library for the rest.
//
// With h = i * dt - c and phi = (h * 2 pi) / w, the pulse's parts are re =
// (1 + cos(phi)) * 0.5 and im = -(sin(phi) * b); o[i] becomes (float(re),
// float(im)) * o[i], times 0 outside -half < h < half, and 0 where that is
// not finite, for i in [0, n).
void cosine_drag_times(std::complex<float>* o, std::size_t n, double dt, double c, double half, double w,
                       double b);

// The ramps of a CosineSquare: o[(i - lo) * stride] = float(v * v), v =
// sin(theta) (or cos(theta) where `cosine`), theta = k * (x + a), x = i * dt
// - c, for i in [lo, hi), the floats of std::sin and std::cos.
void cosine_square_floats(float* o, std::size_t stride, std::size_t lo, std::size_t hi, double dt, double c,
                          double a, double k, bool cosine);

}  // namespace divu
