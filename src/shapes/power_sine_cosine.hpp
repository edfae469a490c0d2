/*
 * Models a pulse built from integer powers of a sine and a cosine that share one phase, linear in
 * time. The constructor spans t0 to t0 + tlen and checks the fields; real_model turns each sample
 * index into a phase and leaves amp out of the result.
 */
#pragma once
#include "core/shape.hpp"

namespace divu {

// sin(phi)^m * cos(phi)^n with phi = k*pi*tau/tlen + phase.
class PowerSineCosine : public Shape<PowerSineCosine> {
 public:
  double t0;
  double tlen;
  int m;
  int n;
  // Over tlen the angle advances by k * pi: with k = 1, tlen = 2 and phase 0, tau = 1 gives phi =
  // pi / 2, where the sine is 1.
  double k;
  double phase;

  // Angles and angular counts enter the cache key to this precision.
  static constexpr double ANGLE_QUANTUM = 1e-8;
  static constexpr EnvKind KIND = KIND_POWER_SINE_COSINE;
  static constexpr const char* NAME = "PowerSineCosine";
  static constexpr const char* DOC = "Envelope with sin and cos power functions.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the start, tlen is the duration, amp is the amplitude.\nMathmatical formula: "
      "(sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)";
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &PowerSineCosine::t0, "start of the pulse, in time units.", 0.0).finite(),
        field("tlen", &PowerSineCosine::tlen, "length T, in time units.", 2.0).extent(TIME_QUANTUM).key(0),
        field("amp", &PowerSineCosine::amp, "amplitude, dimensionless (stored in single precision).", 0.5)
            .amplitude(),
        field("m", &PowerSineCosine::m, "power of the sine, an integer.", 2).power().key(1),
        field("n", &PowerSineCosine::n, "power of the cosine, an integer.", 1).power().key(2),
        field("k", &PowerSineCosine::k, "half periods over tlen, dimensionless.", 1.0)
            .keyed(ANGLE_QUANTUM)
            .key(3),
        field("phase", &PowerSineCosine::phase, "phase added to the argument, in radians.", 0.0)
            .keyed(ANGLE_QUANTUM)
            .key(4));
  }

  PowerSineCosine(double t0, double tlen, float amp, int m, int n, double k, double phase);

  // Returns before dividing when tlen is 0. Powers below 0 or above MAX_TRIG_POWER take the scalar
  // formula for every sample.
  SamplesPtr<float> real_model(double offset, std::size_t count, double dt) const override;
};

}  // namespace divu
