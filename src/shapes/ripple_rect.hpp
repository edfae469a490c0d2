#pragma once
#include "core/envelope.hpp"

namespace divu {

// Rectangle with two sine and two cosine harmonic ripples across its length,
// convolved (edges and ripple alike) with a Gaussian kernel, in closed form.
class RippleRect : public Envelope {
 public:
  double t0;
  double tlen;
  double w;
  double ripple0;
  double ripple1;
  double ripple2;
  double ripple3;

  RippleRect(double t0, double tlen, float amp, double w, double ripple0, double ripple1,
             double ripple2, double ripple3);

  template <class T>
  std::shared_ptr<std::vector<T>> model(double offset, std::size_t n, double dt) const;

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                  double dt) const override;
  EnvPtr copy() const override;
  SerializedNode serialization_state() const override;
  static EnvPtr deserialize(const std::string& data, std::size_t& pos);
};

}  // namespace divu
