#pragma once
#include "core/shape.hpp"

namespace divu {

// Rectangle of length tlen starting at t0; the interval is half-open.
class Rect : public Shape<Rect> {
 public:
  double t0;
  double tlen;

  Rect(double t0, double tlen, float amp);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  // The record's fields, in the order of the constructor's arguments.
  struct Params {
    double t0;
    double tlen;
    float amp;
    template <class A>
    void fields(A& a) {
      a(t0)(tlen)(amp);
    }
  };
  explicit Rect(const Params& p) : Rect(p.t0, p.tlen, p.amp) {}
  Params params() const { return {t0, tlen, amp}; }
};

}  // namespace divu
