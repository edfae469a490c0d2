#pragma once
#include "core/shape.hpp"

namespace divu {

// Rectangle with two sine and two cosine harmonic ripples across its length,
// convolved (edges and ripple alike) with a Gaussian kernel, in closed form.
class RippleRect : public Shape<RippleRect> {
 public:
  double t0;
  double tlen;
  double w;
  double ripple0;
  double ripple1;
  double ripple2;
  double ripple3;

  RippleRect(double t0, double tlen, float amp, double w, double ripple0, double ripple1, double ripple2,
             double ripple3);

  template <class T>
  std::shared_ptr<std::vector<T>> model(double offset, std::size_t n, double dt) const;

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                  double dt) const override;
  // The record's fields, in the order of the constructor's arguments.
  struct Params {
    double t0;
    double tlen;
    float amp;
    double w;
    double ripple0;
    double ripple1;
    double ripple2;
    double ripple3;
    template <class A>
    void fields(A& a) {
      a(t0)(tlen)(amp)(w)(ripple0)(ripple1)(ripple2)(ripple3);
    }
  };
  explicit RippleRect(const Params& p)
      : RippleRect(p.t0, p.tlen, p.amp, p.w, p.ripple0, p.ripple1, p.ripple2, p.ripple3) {}
  Params params() const { return {t0, tlen, amp, w, ripple0, ripple1, ripple2, ripple3}; }
};

}  // namespace divu
