#pragma once
#include "core/shape.hpp"

namespace divu {

// FWHM divided by this is the standard deviation: 2*sqrt(2*ln 2).
constexpr double FWHM_PER_SIGMA = 2.3548200450309493;

// Bell-shaped pulse centred at t0, support of three widths on each side.
class Gaussian : public Shape<Gaussian> {
 public:
  double t0;
  double w;
  double sigma;

  static constexpr EnvKind KIND = KIND_GAUSSIAN;
  static constexpr const char* NAME = "Gaussian";
  static constexpr const char* DOC = "Gaussian envelope.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.";
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &Gaussian::t0, "centre of the pulse, in time units.", 5.0).finite(),
        field("w", &Gaussian::w,
              "full width at half maximum, in time units. The pulse spans t0 - 3w to t0 + 3w.", 1.0)
            .extent(TIME_QUANTUM)
            .key(0),
        field("amp", &Gaussian::amp, "amplitude, dimensionless (stored in single precision).", 0.5)
            .amplitude());
  }

  Gaussian(double t0, double w, float amp);

  SamplesPtr<float> real_model(double offset, std::size_t n, double dt) const override;
};

}  // namespace divu
