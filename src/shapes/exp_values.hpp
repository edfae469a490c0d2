#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

namespace divu {

// Samples of exponentials with the floats of std::exp (and std::cosh),
// mostly without calling them: a vectorised exp whose error bound decides
// each float, and the library for the rest (arguments out of its range,
// roundings the bound leaves open).

// o[(i - lo) * stride] = float(exp(-(x * x) / d)), x = (i * dt - c) - shift,
// for i in [lo, hi).
void gauss_floats(float* o, std::size_t stride, std::size_t lo, std::size_t hi, double dt, double c,
                  double shift, double d);

// The pulse and its quadrature times o: with x = i * dt - c, g = exp((-(x *
// x) * 0.5) / s2) and q = g * (-(coef * x) / s2), o[i] = (float(g), float(q))
// * o[i], with 0 for a q that is NaN (far out on a narrow pulse, where g has
// underflowed and the derivative overflowed), for i in [0, n).
void drag_times(std::complex<float>* o, std::size_t n, double dt, double c, double s2, double coef);

// o[i] = float(1.0 / cosh(x / tau)), x = i * dt - c, for i in [0, n).
void sech_floats(float* o, std::size_t n, double dt, double c, double tau);

// The powers whose Gaussian times x^m x_power_floats takes.
constexpr int MAX_X_POWER = 64;
// At most X_POWER_BLOCK samples i in [first, first + n): o[i - first] =
// float(pow(x, m) * exp(-(x * x) / d)), x = i * dt - c, 0 <= m <= MAX_X_POWER,
// where the bound decides it; open[i - first] is nonzero where it does not
// (o then holds a stand-in), and the result whether any is. open takes
// X_POWER_BLOCK flags.
constexpr std::size_t X_POWER_BLOCK = 256;
bool x_power_floats(float* o, std::int32_t* open, std::size_t first, std::size_t n, double dt, double c,
                    double d, int m);

}  // namespace divu
