#pragma once
#include "core/envelope.hpp"

namespace divu {

// Arbitrary sampled waveform, linearly interpolated onto the cache's grid and
// identified in the cache by the SHA-256 digest of its content.
class Custom : public Envelope {
 public:
  double dt;
  std::shared_ptr<std::vector<float>> real_data;
  std::shared_ptr<std::vector<std::complex<float>>> complex_data;
  unsigned char digest[32];

  Custom(double start, double dt, const std::shared_ptr<std::vector<float>>& data);
  Custom(double start, double dt, const std::shared_ptr<std::vector<std::complex<float>>>& data);

  std::string to_string() const override;
  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double h) const override;
  std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                  double h) const override;
  EnvPtr copy() const override;
  SerializedNode serialization_state() const override;
  static EnvPtr deserialize(const std::string& data, std::size_t& pos);

  std::size_t sample_total() const;

 private:
  template <class T>
  void finish(const std::shared_ptr<std::vector<T>>& data, unsigned char type_code);
};

}  // namespace divu
