/*
 * Models a pulse whose samples are a Gaussian times an integer power of the distance from t0. The
 * constructor derives sigma from w, checks the fields and, for positive m, bounds the peak;
 * real_model then computes the samples and leaves amp out of them.
 */
#pragma once
#include "core/shape.hpp"

namespace divu {

// Gaussian times x^m, x being the time from the centre.
class GaussianXPower : public Shape<GaussianXPower> {
 public:
  double t0;
  double w;
  // Set once from w in the constructor and absent from fields(); a later change to w would leave
  // it stale.
  double sigma;
  int m;

  static constexpr EnvKind KIND = KIND_GAUSSIAN_X_POWER;
  static constexpr const char* NAME = "GaussianXPower";
  static constexpr const char* DOC = "Gaussian envelope multiplied by x^m.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the center, w is the width at half maximum, amp is the amplitude.\nMathmatical "
      "formula: Gaussian(t0, w) * x^m";
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &GaussianXPower::t0, "centre of the pulse, in time units.", 3.0).finite(),
        field("w", &GaussianXPower::w, "full width at half maximum, in time units.", 1.0)
            .extent(TIME_QUANTUM)
            .key(0),
        field("amp", &GaussianXPower::amp,
              "amplitude, dimensionless (stored in single precision). The samples carry (t - t0)**m in time "
              "units to the power m.",
              0.5)
            .amplitude(),
        field("m", &GaussianXPower::m, "power of t - t0, an integer.", 2).power().key(1));
  }

  GaussianXPower(double t0, double w, float amp, int m);

  // Sample i sits at x = i * dt - (3w + offset): with w = 1, dt = 0.5 and offset 0, sample 6 is
  // the centre.
  SamplesPtr<float> real_model(double offset, std::size_t n, double dt) const override;
};

}  // namespace divu
