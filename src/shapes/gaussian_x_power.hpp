#pragma once
#include "core/shape.hpp"

namespace divu {

// Gaussian times x^m, x being the time from the centre.
class GaussianXPower : public Shape<GaussianXPower> {
 public:
  double t0;
  double w;
  double sigma;
  int m;

  GaussianXPower(double t0, double w, float amp, int m);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  // The record's fields, in the order of the constructor's arguments.
  struct Params {
    double t0;
    double w;
    float amp;
    int m;
    template <class A>
    void fields(A& a) {
      a(t0)(w)(amp)(m);
    }
  };
  explicit GaussianXPower(const Params& p) : GaussianXPower(p.t0, p.w, p.amp, p.m) {}
  Params params() const { return {t0, w, amp, m}; }
};

}  // namespace divu
