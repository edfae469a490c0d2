#pragma once
#include "core/run_models.hpp"
#include "core/shape.hpp"

namespace divu {

// A flat top of height 1 on [t0, t0 + tlen] whose edges are Gaussian halves
// reaching 1 at the top's ends (Flattop's erf edges reach half height there).
class GaussianSquare : public Shape<GaussianSquare, RunModels<GaussianSquare>> {
 public:
  double t0;
  double tlen;
  double w;
  double sigma;

  static constexpr EnvKind KIND = KIND_GAUSSIAN_SQUARE;
  static constexpr const char* NAME = "GaussianSquare";
  static constexpr const char* DOC = "Flat top with Gaussian rising and falling edges.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the start of the flat top, tlen its length, w the width at half maximum of the "
      "Gaussian edges, and amp the amplitude.";
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &GaussianSquare::t0, "start of the flat top, in time units.", 3.0).finite(),
        field("tlen", &GaussianSquare::tlen, "length of the flat top, in time units.", 4.0)
            .extent(TIME_QUANTUM)
            .key(1),
        field("w", &GaussianSquare::w,
              "full width at half maximum of the Gaussian edges, in time units. The pulse spans t0 - 3w "
              "to t0 + tlen + 3w.",
              1.0)
            .extent(TIME_QUANTUM)
            .key(0),
        field("amp", &GaussianSquare::amp, "amplitude, dimensionless (stored in single precision).", 0.5)
            .amplitude());
  }

  GaussianSquare(double t0, double tlen, double w, float amp);

  // Real and complex samples alike; notes the flat top as a run.
  template <class T>
  SamplesPtr<T> model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const;
};

}  // namespace divu
