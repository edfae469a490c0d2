#pragma once

#ifdef __cplusplus
#include <complex>
extern "C" {
#endif

/* erf of the complex number re + i*im, from libcerf. */
void divu_cerf(double re, double im, double* out_re, double* out_im);

/* Faddeeva function w(z) = exp(-z^2) erfc(-i z) of re + i*im, from libcerf. */
void divu_faddeeva(double re, double im, double* out_re, double* out_im);

#ifdef __cplusplus
}

namespace divu {
inline std::complex<double> cerf(std::complex<double> z) {
  double re, im;
  divu_cerf(z.real(), z.imag(), &re, &im);
  return {re, im};
}
inline std::complex<double> faddeeva(std::complex<double> z) {
  double re, im;
  divu_faddeeva(z.real(), z.imag(), &re, &im);
  return {re, im};
}
}  // namespace divu
#endif
