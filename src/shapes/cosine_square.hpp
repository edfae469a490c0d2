#pragma once
#include "core/run_models.hpp"
#include "core/shape.hpp"

namespace divu {

// A flat top of height 1 on [t0, t0 + tlen] with sin² and cos² ramps of
// length w before and after it.
class CosineSquare : public Shape<CosineSquare, RunModels<CosineSquare>> {
 public:
  double t0;
  double tlen;
  double w;

  static constexpr EnvKind KIND = KIND_COSINE_SQUARE;
  static constexpr const char* NAME = "CosineSquare";
  static constexpr const char* DOC = "Flat top with squared-cosine rising and falling ramps.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the start of the flat top, tlen its length, w the length of each ramp, and amp the "
      "amplitude.";
  // The order here is also the order of Python's positional arguments.
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &CosineSquare::t0, "start of the flat top, in time units.", 3.0).finite(),
        field("tlen", &CosineSquare::tlen, "length of the flat top, in time units.", 4.0)
            .extent(TIME_QUANTUM)
            .key(1),
        field("w", &CosineSquare::w,
              "length of each ramp, in time units. The pulse spans t0 - w to t0 + tlen + w.", 2.0)
            .extent(TIME_QUANTUM)
            .key(0),
        field("amp", &CosineSquare::amp, "amplitude, dimensionless (stored in single precision).", 0.5)
            .amplitude());
  }

  CosineSquare(double t0, double tlen, double w, float amp);

  // Real and complex samples alike; notes the flat top as a run.
  template <class T>
  SamplesPtr<T> model(double offset, std::size_t n, double dt, SampleRuns<T>& runs) const;
};

}  // namespace divu
