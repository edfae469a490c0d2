#pragma once
#include "core/run_models.hpp"
#include "core/shape.hpp"

namespace divu {

// Rectangle with two sine and two cosine harmonic ripples across its length,
// convolved (edges and ripple alike) with a Gaussian kernel, in closed form.
class RippleRect : public Shape<RippleRect, RunModels<RippleRect>> {
 public:
  double t0;
  double tlen;
  // Sets the erf scale s = (w + 1e-10) * 0.5 / sqrt(ln 2), about 0.6 for w = 1. The small addend
  // keeps s, a divisor, above 0 when w is 0.
  double w;
  double ripple0;
  // Lowers the flat level as well, as ripple3 does: 0.05 and 0.01 leave 0.94. At the centre both
  // cosines are 1, which brings the level back to 1 before smoothing.
  double ripple1;
  double ripple2;
  double ripple3;

  static constexpr EnvKind KIND = KIND_RIPPLE_RECT;
  static constexpr const char* NAME = "RippleRect";
  static constexpr const char* DOC = "Rectangular envelope with ripples convolved with Gaussian kernel.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the amplitude.\nripple0, "
      "ripple1, ripple2, ripple3 describe the ripples of the Rect.\nw is the width of Gaussian kernel to "
      "convolve the Rect.";
  // Ripples below the key limit (|r| < 9.2e13) keep the samples, at most
  // about the sum of the ripples, far inside the float32 range.
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &RippleRect::t0, "start of the rectangle, in time units.", 2.0).finite(),
        field("tlen", &RippleRect::tlen, "length of the rectangle, in time units.", 4.0)
            .extent(TIME_QUANTUM)
            .key(5),
        field("amp", &RippleRect::amp, "amplitude, dimensionless (stored in single precision).", 0.5)
            .amplitude(),
        field("w", &RippleRect::w, "FWHM of the smoothing Gaussian kernel, in time units.", 1.0)
            .extent(TIME_QUANTUM)
            .key(4),
        field("ripple0", &RippleRect::ripple0,
              "amplitude of the sine of one half period over tlen, dimensionless.", 0.1)
            .keyed(TIME_QUANTUM)
            .key(0),
        field("ripple1", &RippleRect::ripple1,
              "amplitude of the cosine of one half period over tlen, dimensionless.", 0.05)
            .keyed(TIME_QUANTUM)
            .key(1),
        field("ripple2", &RippleRect::ripple2,
              "amplitude of the sine of two half periods over tlen, dimensionless.", 0.02)
            .keyed(TIME_QUANTUM)
            .key(2),
        field("ripple3", &RippleRect::ripple3,
              "amplitude of the cosine of two half periods over tlen, dimensionless.", 0.01)
            .keyed(TIME_QUANTUM)
            .key(3));
  }

  // With t0 = 2, tlen = 4 and w = 1 the span runs from -1 to 9, a support of 10.
  RippleRect(double t0, double tlen, float amp, double w, double ripple0, double ripple1, double ripple2,
             double ripple3);

  // The samples; without ripples the flat top is a run of one value, noted.
  template <class T>
  SamplesPtr<T> model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const;
};

}  // namespace divu
