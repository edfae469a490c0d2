#pragma once
#include "core/shape.hpp"

namespace divu {

// sin(phi)^m * cos(phi)^n with phi = k*pi*tau/tlen + phase.
class PowerSineCosine : public Shape<PowerSineCosine> {
 public:
  double t0;
  double tlen;
  int m;
  int n;
  double k;
  double phase;

  PowerSineCosine(double t0, double tlen, float amp, int m, int n, double k, double phase);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t count, double dt) const override;
  // The record's fields, in the order of the constructor's arguments.
  struct Params {
    double t0;
    double tlen;
    float amp;
    int m;
    int n;
    double k;
    double phase;
    template <class A>
    void fields(A& a) {
      a(t0)(tlen)(amp)(m)(n)(k)(phase);
    }
  };
  explicit PowerSineCosine(const Params& p) : PowerSineCosine(p.t0, p.tlen, p.amp, p.m, p.n, p.k, p.phase) {}
  Params params() const { return {t0, tlen, amp, m, n, k, phase}; }
};

}  // namespace divu
