#pragma once
#include "core/record_shape.hpp"

namespace divu {

// Unit oscillation exp(i(-2*pi*df*t + phase)) over the span of a mixed
// envelope. Its phasor table depends only on df, the sample count and the
// grid, and is cached once per count; position and phase go into the lazy
// array's scale.
class MixExp : public RecordShape<MixExp> {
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

  using Table = SamplesPtr<std::complex<float>>;

  // Folds this oscillation into the samples of the mixed envelope, which has
  // `count` samples: multiplies `scale` by the start phasor. The phasor table
  // to multiply element-wise is the cached one of `count` samples. A count
  // that differs from this span's own only by how the span was rounded is
  // accepted; any other difference is the lazy-array size error.
  void fold(WaveCache& wc, double t, std::size_t count, std::complex<float>& scale) const;
  // The angle whose rounded cosine and sine that phasor is, the count
  // checked as above.
  double fold_angle(const WaveCache& wc, double t, std::size_t count) const;
  // The same without checking the count.
  double phase_angle(const WaveCache& wc, double t) const { return start_angle(first_sample_time(wc, t), t); }

  // The same for one term of a sum below the mix (only hand-made bytes nest
  // sums) whose first sample has the grid index `first` and which has
  // `count` samples: returns the cached table and the index of the term's
  // first sample in it. A term outside the span is the lazy-array size error.
  std::pair<EntryPtr<std::complex<float>>, std::size_t> fold_term(WaveCache& wc, double t, long long first,
                                                                  std::size_t count,
                                                                  std::complex<float>& scale) const;
  // The same, with the start phasor's angle in `angle` instead.
  std::pair<EntryPtr<std::complex<float>>, std::size_t> fold_term_angle(WaveCache& wc, double t,
                                                                        long long first, std::size_t count,
                                                                        double& angle) const;

  // The key of the table of `count` samples, for a render's memo.
  TableMemoKey table_key(std::size_t count) const { return {key->exact()[0], key->shown()[1], count}; }
  // The same for an oscillation of this frequency over [start, end).
  TableMemoKey table_key(double start, double end, std::size_t count) const {
    return {key->exact()[0], listed_duration(start, end), count};
  }
  // The start phasor's angle of an oscillation of this frequency and phase
  // whose span starts at `start`, sampled at t (phase_angle's, for the pulses
  // of a mixed train, which have no node of their own).
  double phase_angle_from(const WaveCache& wc, double start, double t) const;

  // The duration of a span in the table's key, in quanta; whether a span has
  // one (else the constructor refuses it).
  static long long listed_duration(double start, double end);
  static bool listable(double start, double end);

  // The mix's step on a placement it multiplies (the term's samples, placed
  // directly in a sum): the cached table as the term's factor, held by the
  // render, and the start phasor left for later.
  void place_table(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const;
  // The same where the render already holds the table of `key`, for an
  // oscillation of this frequency and phase whose span starts at `start`
  // (false: it holds no such table, and nothing is placed).
  bool place_held_table(PlaceState<std::complex<float>>& s, const WaveCache& wc, double t,
                        const TableMemoKey& key, double start) const;

  // The cached phasor table of `count` samples.
  EntryPtr<std::complex<float>> cached_table(WaveCache& wc, std::size_t count) const;

 private:
  double start_angle(double t_first, double t) const;
  std::complex<float> start_phasor(double t_first, double t) const;
  double first_sample_time(const WaveCache& wc, double t) const;
};

}  // namespace divu
