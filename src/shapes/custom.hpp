#pragma once
#include "core/record_shape.hpp"

namespace divu {

// Arbitrary sampled waveform, linearly interpolated onto the cache's grid and
// identified in the cache by the SHA-256 digest of its content.
class Custom : public RecordShape<Custom> {
 public:
  double dt;
  std::shared_ptr<std::vector<float>> real_data;
  std::shared_ptr<std::vector<std::complex<float>>> complex_data;
  unsigned char digest[32];

  Custom(double start, double dt, const std::shared_ptr<std::vector<float>>& data);
  Custom(double start, double dt, const std::shared_ptr<std::vector<std::complex<float>>>& data);

  // The record's fields: start, dt, whether complex, then the sample count
  // and the samples.
  struct Params {
    double start;
    double dt;
    bool complex;
    std::shared_ptr<std::vector<float>> real_data;
    std::shared_ptr<std::vector<std::complex<float>>> complex_data;
    template <class A>
    void fields(A& a) {
      a(start)(dt).loose_flag(complex);
      if (complex) {
        a.samples(complex_data);
      } else {
        a.samples(real_data);
      }
    }
  };
  explicit Custom(const Params& p);
  Params params() const { return {start_time, dt, complex_valued, real_data, complex_data}; }

  std::string label() const override;
  SamplesPtr<float> real_model(double offset, std::size_t n, double h) const override;
  SamplesPtr<std::complex<float>> complex_model(double offset, std::size_t n, double h) const override;

 private:
  template <class T>
  void finish(const std::shared_ptr<std::vector<T>>& data, unsigned char type_code);
};

}  // namespace divu
