/*
 * Declares two complex pulse types, Gaussian and raised cosine, over a common base that stores the
 * parameters and hands the detuning and phase to Envelope as a rotation. Each constructor fixes
 * the time span, checks the fields and bounds the peak. Rendering then computes samples of unit
 * amplitude from the width, coef and df.
 */
#pragma once
#include <cmath>
#include <complex>

#include "core/numbers.hpp"
#include "core/shape.hpp"

namespace divu {

// DRAG pulses: [E(t) + i*coef*E'(t)] * exp(i(-2*pi*df*t + phase)). The cached
// samples carry the rotation measured from the grid's first sample; the
// rotation at that sample's absolute time and the phase go into the scale.
class DragEnvelope : public Envelope {
 public:
  double t0;
  double w;
  double coef;
  // The rotation runs at -2*pi*df, so a positive df turns clockwise: 0.01 takes 100 time units per
  // turn.
  double df;
  double phase;

  static constexpr double COEF_QUANTUM = 1e-8;

  // The fields both DRAG shapes share; `width` says what w measures.
  template <class S>
  static constexpr auto drag_fields(const char* width) {
    // Keys 0 to 2 go to w, coef and df, the fields complex_model computes from; t0, amp and phase
    // carry none.
    return std::make_tuple(
        field("t0", &S::t0, "centre of the pulse, in time units.", 3.0).finite(),
        field("w", &S::w, width, 1.0).extent(TIME_QUANTUM).key(0),
        field("amp", &S::amp, "amplitude, dimensionless (stored in single precision).", 0.5).amplitude(),
        field("coef", &S::coef, "DRAG coefficient, in time units (it multiplies the time derivative).", 0.3)
            .keyed(COEF_QUANTUM)
            .key(1),
        field("df", &S::df, "detuning of the rotation, in cycles per time unit.", 0.01)
            .keyed(TIME_QUANTUM)
            .key(2),
        field("phase", &S::phase, "phase of the rotation at t = 0, in radians.", 0.2).finite());
  }

 protected:
  DragEnvelope(std::string name, double start, double end, double t0, double w, float amp, double coef,
               double df, double phase);
};

class GaussianDRAG : public Shape<GaussianDRAG, DragEnvelope> {
 public:
  // Derived from w once, in the constructor; rendering reads both, so they must stay in step.
  double sigma;

  static constexpr EnvKind KIND = KIND_GAUSSIAN_DRAG;
  static constexpr const char* NAME = "GaussianDRAG";
  static constexpr const char* DOC = "Gaussian envelope shaped with DRAG.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is the "
      "amplitude.\nMathmatical formula: [Gaussin(t0, w, amp) + i * coef * GaussinDeriv(t0, w, amp)] * exp(i "
      "* "
      "(-2* pi * df * t + phase))";
  static constexpr auto fields() {
    return drag_fields<GaussianDRAG>("full width at half maximum, in time units.");
  }

  // Spans t0 - 3w to t0 + 3w. With sigma 2 and coef 0.3 the quadrature peaks near 0.091, giving a
  // unit peak of about 1.091.
  GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);

  // Places the centre at offset + 3w from the first sample, fills the buffer with the oscillation,
  // then multiplies the pulse in.
  SamplesPtr<std::complex<float>> complex_model(double offset, std::size_t n, double dt) const override;
};

class CosineDRAG : public Shape<CosineDRAG, DragEnvelope> {
 public:
  static constexpr EnvKind KIND = KIND_COSINE_DRAG;
  static constexpr const char* NAME = "CosineDRAG";
  static constexpr const char* DOC = "Cosine envelope shaped with DRAG.";
  static constexpr const char* INIT_DOC =
      "Parameters:\nt0 is the center of Cosine, w is the width of Cosine, and amp is the "
      "amplitude.\nMathmatical "
      "formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + "
      "phase))";
  static constexpr auto fields() {
    return drag_fields<CosineDRAG>("full length of the raised cosine, in time units.");
  }

  // Spans t0 - w/2 to t0 + w/2; the quadrature bound is |coef| pi / w, about 0.094 for coef 0.3
  // and w 10.
  CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);

  // The centre lies at offset + w/2; a zero width returns before the oscillation is written.
  SamplesPtr<std::complex<float>> complex_model(double offset, std::size_t n, double dt) const override;
};

}  // namespace divu
