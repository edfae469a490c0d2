#pragma once
#include <complex>
#include <utility>

#include "composite/unary.hpp"

namespace divu {

// env · exp(i(-2π(f0·τ + (f1 - f0)·τ²/(2T)) + phase)), τ the time from the
// start of env and T its duration: the frequency sweeps from f0 at the start
// to f1 at the end, and the sweep moves with later shifts. One node over
// env, a sum included: a chirped sequence sweeps once, and a sum below it is
// sealed, so that the start and duration kept here stay its span.
class EnvChirp : public UnaryComposite {
 public:
  double f0;
  double f1;
  double phase;

  // A sum given as env is replaced by a sealed view of its terms.
  EnvChirp(EnvPtr env, double f0, double f1, double phase);
  // The same when the span of env is already known.
  EnvChirp(EnvPtr env, const Span& env_span, double f0, double f1, double phase);

  // The record: f0, f1 and phase; env is its one reference.
  struct Params {
    double f0;
    double f1;
    double phase;
    template <class A>
    void fields(A& a) {
      a(f0)(f1)(phase);
    }
  };
  // An empty chirp, linked later by the reader of the serialized form.
  explicit EnvChirp(const Params& p);
  static EnvPtr read(RecordReader& in);

  std::string label() const override { return "EnvChirp"; }
  bool known_span(Span& out) const override;
  EnvPtr rebuild(std::vector<EnvPtr> children) const override;
  EnvPtr rebuild_spanned(std::vector<EnvPtr> children, const Span& span) const override;
  void write_record(RecordWriter& out) const override;
  // Seals a sum it reads and takes the span of env, refusing what the
  // constructor refuses.
  void links_done() override;

  void finish(LazyArray<std::complex<float>>& lazy, WaveCache& wc, double t) const override;
  bool place_step(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const override;

  // The span of env the sweep runs over: start and duration T.
  double sweep_start() const { return start_; }
  double sweep_duration() const { return end_ - start_; }

 private:
  void set_parameters();
  // A sum as env is replaced by a sealed view of the terms it has now.
  void seal_sum();
  // The span of env as it stands, walked only where no node keeps it.
  Span span_of_env() const;
  void set_sweep(const Span& env_span);
  // Where env starts at shift t: its grid point and sub-grid offset.
  WaveCache::GridPoint anchor(const WaveCache& wc, double t) const;
  // The cached oscillation of the sweep placed with that sub-grid offset: it
  // starts TABLE_LEAD grid points before the anchor's.
  EntryPtr<std::complex<float>> cached_table(WaveCache& wc, long long offset) const;
  // The index in a table of `size` of the sample at grid index `first`, whose
  // `count` samples must lie within it.
  static std::size_t table_index(const WaveCache::GridPoint& anchor, long long first, std::size_t count,
                                 std::size_t size);

  double start_ = 0.0;
  double end_ = 0.0;
  bool swept_ = false;
  std::complex<float> rotation_{1.0f, 0.0f};
};

// The chirp of env; a sum is chirped whole, over the terms it has now.
EnvPtr chirp(const EnvPtr& env, double f0, double f1, double phase);

}  // namespace divu
