/*
 * Models a ramp pulse whose direction is chosen by a flag. The constructor spans t0 to t0 + tlen
 * and checks the fields; real_model evaluates the ramp and leaves amp out of the samples.
 */
#pragma once
#include "core/shape.hpp"

namespace divu {

// Linear ramp over tlen from t0: rising 0 -> 1, or falling 1 -> 0.
class Triangle : public Shape<Triangle> {
 public:
  double t0;
  double tlen;
  bool fall;

  static constexpr EnvKind KIND = KIND_TRIANGLE;
  static constexpr const char* NAME = "Triangle";
  static constexpr const char* DOC = "Triangle envelope.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the start of Triangle, tlen is the duriation, amp is the amplitude and fall "
      "indicates whether the Triangle is falling or rising.";
  // fall has a key position beside tlen because both change the samples; t0 and amp have none, as
  // real_model reads neither.
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &Triangle::t0, "start of the pulse, in time units.", 0.0).finite(),
        field("tlen", &Triangle::tlen, "length, in time units. The ramp covers [t0, t0 + tlen).", 2.0)
            .extent(TIME_QUANTUM)
            .key(0),
        field("amp", &Triangle::amp, "amplitude, dimensionless (stored in single precision).", 0.5)
            .amplitude(),
        field("fall", &Triangle::fall, "True for a ramp from 1 down to 0, False for 0 up to 1.", 1.0).key(1));
  }

  Triangle(double t0, double tlen, float amp, bool fall);

  // offset is subtracted from i * dt, so samples before that time are 0.
  SamplesPtr<float> real_model(double offset, std::size_t n, double dt) const override;
};

}  // namespace divu
