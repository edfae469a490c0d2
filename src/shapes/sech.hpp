#pragma once
#include "core/shape.hpp"

namespace divu {

// 2·acosh(2): sech(x / tau) falls to half its peak at x = ±tau·acosh(2), so a
// full width at half maximum w has tau = w / this.
constexpr double FWHM_PER_SECH_TAU = 2 * 1.3169578969248166;

// Hyperbolic-secant pulse centred at t0, support of six widths on each side.
class Sech : public Shape<Sech> {
 public:
  double t0;
  double w;
  double tau;

  static constexpr EnvKind KIND = KIND_SECH;
  static constexpr const char* NAME = "Sech";
  static constexpr const char* DOC = "Hyperbolic secant envelope.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the center of the pulse, w is the width at half maximum, and amp is the amplitude.";
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &Sech::t0, "centre of the pulse, in time units.", 5.0).finite(),
        field("w", &Sech::w, "full width at half maximum, in time units. The pulse spans t0 - 6w to t0 + 6w.",
              0.5)
            .extent(TIME_QUANTUM)
            .key(0),
        field("amp", &Sech::amp, "amplitude, dimensionless (stored in single precision).", 0.5).amplitude());
  }

  Sech(double t0, double w, float amp);

  SamplesPtr<float> real_model(double offset, std::size_t n, double dt) const override;
};

}  // namespace divu
