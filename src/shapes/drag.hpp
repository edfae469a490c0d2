#pragma once
#include "core/envelope.hpp"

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

  ComplexTimeResult complex_time_func(WaveCache& wc, double t) const override;
  SerializedNode serialization_state() const override;

 protected:
  DragEnvelope(std::string name, double start, double end, double t0, double w, float amp,
               double coef, double df, double phase);
};

class GaussianDRAG : public DragEnvelope {
 public:
  double sigma;

  GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);

  std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                  double dt) const override;
  EnvPtr copy() const override;
};

class CosineDRAG : public DragEnvelope {
 public:
  CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);

  std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                  double dt) const override;
  EnvPtr copy() const override;
};

}  // namespace divu
