#pragma once
#include <algorithm>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/abstract_envelope.hpp"

namespace divu {

class MixExp;

// The terms of a train that align made, kept as its inputs: term
// j * copies() + i is bases[j] >> dt[i], times amp[i] when there are
// amplitudes, mixed when the train is (mix, >> and * of a whole train make
// such a train again). The nodes themselves are made only when something
// asks for them (repr, the terms seen from Python, copies, byte forms, +=
// ...); spans and rendering read the inputs directly, with the same
// arithmetic the nodes would use, so every result is the one the nodes give.
class Replicas {
 public:
  enum class Amp : std::uint8_t { none, real, complex };

  // Every base is a primitive: its span is known and it places itself.
  Replicas(std::vector<EnvPtr> bases, std::vector<double> dt);
  Replicas(std::vector<EnvPtr> bases, std::vector<double> dt, std::vector<float> amp);
  Replicas(std::vector<EnvPtr> bases, std::vector<double> dt, std::vector<std::complex<float>> amp);

  // A train of mixed pulses: term k is mix(term k of `train`, df, phase,
  // dynamical), as mix() maps over a sum's terms.
  Replicas(const Replicas& train, double df, double phase, bool dynamical);

  std::size_t size() const { return bases_.size() * dt_.size(); }
  bool mixed() const { return mix_ != nullptr; }
  // This train shifted by dt, or times c, as shift() and * map over its
  // terms; null where the nodes would come out otherwise (a shift reaches
  // below a mix) or might refuse the result (a factor out of range).
  std::unique_ptr<const Replicas> shifted(double dt) const;
  std::unique_ptr<const Replicas> scaled(float c) const;
  std::unique_ptr<const Replicas> scaled(const std::complex<float>& c) const;
  // Whether mix() may keep this train a train: it is not mixed yet, and the
  // span of every pulse has a duration an oscillation lists (else mapping
  // over the nodes refuses it, as it always did).
  bool mixable() const;
  std::size_t copies() const { return dt_.size(); }
  // The span of the whole train, as the walk over its nodes finds it.
  const Span& span() const { return span_; }

  // The node of term k, as align would have made it.
  EnvPtr make(std::size_t k) const;

  // The same train over other primitives (their copies): each base is
  // replaced by primitive(base).
  std::unique_ptr<const Replicas> with_bases(
      const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const;

  // Terms from `first` on (at most batch.most of them) placed the way their
  // nodes place themselves, in one loop without a call per term; stops at the
  // first term its node would not place either. Returns how many it placed.
  template <class T>
  std::size_t place_run(std::size_t first, PlacementBatch<T>& batch, WaveCache& wc, double t) const;
  // The same for a mixed train, whose terms carry their tables and steps
  // left for later: at most `most` of them, into `out`.
  std::size_t place_mixed(std::size_t first, std::size_t most, RenderMemo<std::complex<float>>& memo,
                          std::vector<PlaceState<std::complex<float>>>& out, WaveCache& wc, double t) const;

 private:
  void find_span();
  template <class A>
  std::unique_ptr<const Replicas> with_amps(std::vector<A> amp) const;
  // Term k before any mix.
  EnvPtr unmixed(std::size_t k) const;
  // place_run for complex samples where some base turns (a detuned DRAG
  // shape): the rotations of all its pulses in one pass.
  std::size_t place_turning(std::size_t first, PlacementBatch<std::complex<float>>& batch, WaveCache& wc,
                            double t) const;
  // The end of a run from `first` of at most `most` terms.
  std::size_t run_end(std::size_t first, std::size_t most) const {
    return size() - std::min(first, size()) > most ? first + most : size();
  }
  // (base, copy) of term k. Trains of one base, the usual kind, skip the
  // division on every placement.
  std::pair<std::size_t, std::size_t> locate(std::size_t k) const {
    if (bases_.size() == 1) return {0, k};
    return {k / dt_.size(), k % dt_.size()};
  }

  std::vector<EnvPtr> bases_;
  std::vector<double> dt_;
  std::vector<float> real_amp_;
  std::vector<std::complex<float>> complex_amp_;
  Amp amp_ = Amp::none;
  Span span_{};
  // A mixed train's oscillation over its first pulse: the frequency, phase
  // and table key of every pulse's own.
  std::shared_ptr<const MixExp> mix_;
};

}  // namespace divu
