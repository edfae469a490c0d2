#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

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

// The powers whose product power_sine_cosine_floats takes.
constexpr int MAX_TRIG_POWER = 64;
// At most TRIG_POWER_BLOCK samples i in [first, first + n): o[i - first] =
// float(pow(cos(phi), pn) * pow(sin(phi), pm)), phi = ((i * dt - offset) * pk)
// / tlen + phase, 0 <= pm, pn <= MAX_TRIG_POWER, where the bound decides it;
// open[i - first] is nonzero where it does not (o then holds a stand-in),
// and the result whether any is. open takes TRIG_POWER_BLOCK flags.
constexpr std::size_t TRIG_POWER_BLOCK = 256;
bool power_sine_cosine_floats(float* o, std::int32_t* open, std::size_t first, std::size_t n, double dt,
                              double offset, double pk, double tlen, double phase, int pm, int pn);

}  // namespace divu
