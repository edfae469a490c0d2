#pragma once
#include "core/shape.hpp"

namespace divu {

// Linear ramp over tlen from t0: rising 0 -> 1, or falling 1 -> 0.
class Triangle : public Shape<Triangle> {
 public:
  double t0;
  double tlen;
  bool fall;

  Triangle(double t0, double tlen, float amp, bool fall);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  // The record's fields, in the order of the constructor's arguments.
  struct Params {
    double t0;
    double tlen;
    float amp;
    bool fall;
    template <class A>
    void fields(A& a) {
      a(t0)(tlen)(amp)(fall);
    }
  };
  explicit Triangle(const Params& p) : Triangle(p.t0, p.tlen, p.amp, p.fall) {}
  Params params() const { return {t0, tlen, amp, fall}; }
};

}  // namespace divu
