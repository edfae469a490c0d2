#pragma once
#include "core/run_models.hpp"
#include "core/shape.hpp"

namespace divu {

// Rectangle whose rising and falling edges are each smoothed by a Gaussian
// kernel of its own width (the edges are error functions).
class Flattop : public Shape<Flattop, RunModels<Flattop>> {
 public:
  double t0;
  double tlen;
  double w_left;
  double w_right;
  // Set only in the constructor, so a later change of w_left would leave it stale. A width of 0.5
  // gives about 3.33, and a width of 0 gives infinity, which makes the edge hard.
  double erf_scale_left;
  double erf_scale_right;

  static constexpr EnvKind KIND = KIND_FLATTOP;
  static constexpr const char* NAME = "Flattop";
  static constexpr const char* DOC = "Rectangular envelope convolved with Gaussian kernel.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
      "amplitude.\nw_left(w_right) "
      "is the width of Gaussian kernel to convolve the left(right) edge of Rect.";
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &Flattop::t0, "time of the rising edge's half height, in time units.", 2.0).finite(),
        field("tlen", &Flattop::tlen, "time between the two half heights, in time units.", 4.0)
            .extent(TIME_QUANTUM)
            .key(2),
        field("w_left", &Flattop::w_left, "FWHM of the rising edge's Gaussian kernel, in time units.", 1.0)
            .extent(TIME_QUANTUM)
            .key(0),
        field("w_right", &Flattop::w_right, "FWHM of the falling edge's Gaussian kernel, in time units.", 0.5)
            .extent(TIME_QUANTUM)
            .key(1),
        field("amp", &Flattop::amp, "amplitude, dimensionless (stored in single precision).", 0.5)
            .amplitude());
  }

  Flattop(double t0, double tlen, double w_left, double w_right, float amp);

  // The samples, the runs of the flat top and of the settled tails noted.
  template <class T>
  SamplesPtr<T> model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const;
};

}  // namespace divu
