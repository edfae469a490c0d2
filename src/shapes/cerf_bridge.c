/* The one place that talks to libcerf, whose header speaks C99 complex. */
#include <cerf.h>

#include "shapes/cerf_bridge.h"

void divu_cerf(double re, double im, double* out_re, double* out_im) {
  double _Complex z = re + im * I;
  double _Complex r = cerf(z);
  *out_re = creal(r);
  *out_im = cimag(r);
}

void divu_faddeeva(double re, double im, double* out_re, double* out_im) {
  double _Complex z = re + im * I;
  double _Complex r = w_of_z(z);
  *out_re = creal(r);
  *out_im = cimag(r);
}
