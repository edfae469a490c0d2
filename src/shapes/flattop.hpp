#pragma once
#include "core/shape.hpp"

namespace divu {

// Rectangle whose rising and falling edges are each smoothed by a Gaussian
// kernel of its own width (the edges are error functions).
class Flattop : public Shape<Flattop> {
 public:
  double t0;
  double tlen;
  double w_left;
  double w_right;
  double erf_scale_left;
  double erf_scale_right;

  Flattop(double t0, double tlen, double w_left, double w_right, float amp);

  template <class T>
  std::shared_ptr<std::vector<T>> model(double offset, std::size_t n, double dt) const;

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  // Written straight as complex samples, without a real vector in between.
  std::shared_ptr<std::vector<std::complex<float>>> complex_model(double offset, std::size_t n,
                                                                  double dt) const override;
  // The record's fields, in the order of the constructor's arguments.
  struct Params {
    double t0;
    double tlen;
    double w_left;
    double w_right;
    float amp;
    template <class A>
    void fields(A& a) {
      a(t0)(tlen)(w_left)(w_right)(amp);
    }
  };
  explicit Flattop(const Params& p) : Flattop(p.t0, p.tlen, p.w_left, p.w_right, p.amp) {}
  Params params() const { return {t0, tlen, w_left, w_right, amp}; }
};

}  // namespace divu
