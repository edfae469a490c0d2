#pragma once
#include <complex>
#include <cstddef>

#include "core/envelope.hpp"
#include "core/sample_runs.hpp"

namespace divu {

// The base of a shape whose real and complex samples both come from one
// template, S::model<T>(offset, n, dt, runs), which notes the runs of one
// value it fills: Envelope's four sample functions, each a call of it.
template <class S>
class RunModels : public Envelope {
 public:
  SamplesPtr<float> real_model(double offset, std::size_t n, double dt) const override {
    SampleRuns<float> runs;
    return self().template model<float>(offset, n, dt, runs);
  }
  // Written straight as complex samples, without a real vector in between.
  SamplesPtr<std::complex<float>> complex_model(double offset, std::size_t n, double dt) const override {
    SampleRuns<std::complex<float>> runs;
    return self().template model<std::complex<float>>(offset, n, dt, runs);
  }
  SamplesPtr<float> real_model_runs(double offset, std::size_t n, double dt,
                                    SampleRuns<float>& runs) const override {
    return self().template model<float>(offset, n, dt, runs);
  }
  SamplesPtr<std::complex<float>> complex_model_runs(double offset, std::size_t n, double dt,
                                                     SampleRuns<std::complex<float>>& runs) const override {
    return self().template model<std::complex<float>>(offset, n, dt, runs);
  }

 protected:
  using Envelope::Envelope;

 private:
  const S& self() const { return static_cast<const S&>(*this); }
};

}  // namespace divu
