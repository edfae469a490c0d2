#pragma once
#include "core/shape.hpp"

namespace divu {

// FWHM divided by this is the standard deviation: 2*sqrt(2*ln 2).
constexpr double FWHM_PER_SIGMA = 2.3548200450309493;

// Bell-shaped pulse centred at t0, support of three widths on each side.
class Gaussian : public Shape<Gaussian> {
 public:
  double t0;
  double w;
  double sigma;

  Gaussian(double t0, double w, float amp);

  std::shared_ptr<std::vector<float>> real_model(double offset, std::size_t n, double dt) const override;
  // The record's fields, in the order of the constructor's arguments.
  struct Params {
    double t0;
    double w;
    float amp;
    template <class A>
    void fields(A& a) {
      a(t0)(w)(amp);
    }
  };
  explicit Gaussian(const Params& p) : Gaussian(p.t0, p.w, p.amp) {}
  Params params() const { return {t0, w, amp}; }
};

}  // namespace divu
