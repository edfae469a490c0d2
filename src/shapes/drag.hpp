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
  double df;
  double phase;

  // The record's fields, in the order of the constructor's arguments.
  struct Params {
    double t0;
    double w;
    float amp;
    double coef;
    double df;
    double phase;
    template <class A>
    void fields(A& a) {
      a(t0)(w)(amp)(coef)(df)(phase);
    }
  };
  Params params() const { return {t0, w, amp, coef, df, phase}; }

 protected:
  DragEnvelope(std::string name, double start, double end, double t0, double w, float amp, double coef,
               double df, double phase);
};

class GaussianDRAG : public Shape<GaussianDRAG, DragEnvelope> {
 public:
  double sigma;

  GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);
  explicit GaussianDRAG(const Params& p) : GaussianDRAG(p.t0, p.w, p.amp, p.coef, p.df, p.phase) {}

  std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                  double dt) const override;
};

class CosineDRAG : public Shape<CosineDRAG, DragEnvelope> {
 public:
  CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);
  explicit CosineDRAG(const Params& p) : CosineDRAG(p.t0, p.w, p.amp, p.coef, p.df, p.phase) {}

  std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                  double dt) const override;
};

}  // namespace divu
