#pragma once
#include "core/shape.hpp"

namespace divu {

// Unit oscillation exp(i(-2*pi*df*t + phase)) over the span of a mixed
// envelope. Its phasor table depends only on df, the duration and the grid, and
// is cached once; position and phase go into the lazy array's scale.
class MixExp : public Shape<MixExp> {
 public:
  double df;
  double phase;
  bool dynamical;

  MixExp(double start, double end, double df, double phase, bool dynamical);

  struct Params {
    double start;
    double end;
    double df;
    double phase;
    bool dynamical;
    template <class A>
    void fields(A& a) {
      a(start)(end)(df)(phase)(dynamical);
    }
  };
  explicit MixExp(const Params& p) : MixExp(p.start, p.end, p.df, p.phase, p.dynamical) {}
  Params params() const { return {start_time, end_time, df, phase, dynamical}; }

  RealTimeResult leaf_real(WaveCache& wc, double t) const override;
  ComplexTimeResult leaf_complex(WaveCache& wc, double t) const override;
  // An oscillation alone is no term a sum places directly.
  bool place_leaf(PlaceState<float>&, WaveCache&, double) const override { return false; }
  bool place_leaf(PlaceState<std::complex<float>>&, WaveCache&, double) const override { return false; }

  using Table = std::shared_ptr<std::vector<std::complex<float>>>;

  // Folds this oscillation into the samples of the mixed envelope, which has
  // `count` samples and the lazy scale `scale`: multiplies the scale by the
  // start phasor and returns the phasor table to multiply element-wise (at
  // least `count` long). A count that differs from this span's own only by
  // how the span was rounded gets a table of its own length, made into
  // `fresh`; any other difference is the lazy-array size error. `known` may
  // pass the cached table when the caller has already looked it up.
  const Table& fold(WaveCache& wc, double t, std::size_t count, std::complex<float>& scale, Table& fresh,
                    const Table* known = nullptr) const;

  // The cached phasor table of this oscillation's (df, duration) key.
  const Table& cached_table(WaveCache& wc) const;

 private:
  std::complex<float> start_phasor(double t_first, double t) const;
  double first_sample_time(const WaveCache& wc, double t) const;
};

}  // namespace divu
