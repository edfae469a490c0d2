/*
 * Models a flat pulse: real_model writes 1 for samples inside the interval and leaves scaling by
 * amp to its callers.
 */
#pragma once
#include "core/shape.hpp"

namespace divu {

// Rectangle of length tlen starting at t0; the interval is half-open.
class Rect : public Shape<Rect> {
 public:
  double t0;
  double tlen;

  static constexpr EnvKind KIND = KIND_RECT;
  static constexpr const char* NAME = "Rect";
  static constexpr const char* DOC = "Rectangle envelope.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the start of Rectangle, tlen is the duriation, and amp is the amplitude.";
  // t0 and amp carry no key position, as real_model reads neither of them.
  static constexpr auto fields() {
    return std::make_tuple(
        field("t0", &Rect::t0, "start of the pulse, in time units. (included)", 0.0).finite(),
        field("tlen", &Rect::tlen, "length, in time units. The end t0 + tlen is excluded.", 2.0)
            .extent(TIME_QUANTUM)
            .key(0),
        field("amp", &Rect::amp, "amplitude, dimensionless (stored in single precision).", 0.5).amplitude());
  }

  Rect(double t0, double tlen, float amp);

  // With offset 0, dt = 0.5 and tlen = 2, samples 0 to 3 are set; sample 4 falls on tau = 2 and is
  // excluded.
  SamplesPtr<float> real_model(double offset, std::size_t n, double dt) const override;
};

}  // namespace divu
